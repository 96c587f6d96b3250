#pragma once
// Tool calls whose results are still awaited, carried in a file's parser state from the line that
// makes a call to the (maybe much later) line with its result, across scans. Shared by the
// Claude Code and Codex readers, which store it in the same JSON form:
// {"<call id>": ["<tool name>", <pull-request call>], ...}, members in no particular order.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/json.hpp"

namespace vigil {

struct PendingCall {
  std::string name;
  bool pr_call = false;  // a shell command that creates a pull request

  friend bool operator==(const PendingCall&, const PendingCall&) = default;
};

using PendingCalls = std::unordered_map<std::string, PendingCall>;

// Bounds the stored state however many calls stay unanswered.
inline constexpr std::size_t kPendingLimit = 2000;

// Adds or replaces the entry of `call_id`. A map already at the limit is emptied first, and the
// results of the calls it held are then ignored.
void remember_call(PendingCalls& pending, std::string_view call_id, std::string_view name, bool pr_call);

// Removes and returns the entry of `call_id`.
std::optional<PendingCall> take_call(PendingCalls& pending, std::string_view call_id);

Json pending_to_json(const PendingCalls& pending);
// None when the value is not an object of [text, boolean] pairs.
std::optional<PendingCalls> pending_from_json(const Json& value);

// A stored parser state text as a JSON object; none when the text is not exactly one JSON object or
// names one of its own keys twice.
std::optional<Json> parse_state_object(std::string_view text);

}  // namespace vigil
