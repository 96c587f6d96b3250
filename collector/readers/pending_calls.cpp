#include "collector/readers/pending_calls.hpp"

#include <set>

#include "base/json_parse.hpp"

namespace vigil {

void remember_call(PendingCalls& pending, std::string_view call_id, std::string_view name, bool pr_call) {
  if (pending.size() >= kPendingLimit) pending.clear();
  PendingCall& entry = pending[std::string(call_id)];
  entry.name.assign(name);
  entry.pr_call = pr_call;
}

std::optional<PendingCall> take_call(PendingCalls& pending, std::string_view call_id) {
  // Heterogeneous lookup on unordered_map needs a transparent hash; one key copy per result is cheap.
  const auto it = pending.find(std::string(call_id));
  if (it == pending.end()) return std::nullopt;
  PendingCall call = std::move(it->second);
  pending.erase(it);
  return call;
}

Json pending_to_json(const PendingCalls& pending) {
  Json out = Json::object();
  for (const auto& [id, call] : pending) out[id] = Json::array({call.name, call.pr_call});
  return out;
}

std::optional<PendingCalls> pending_from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  PendingCalls pending;
  for (const auto& [id, entry] : value.items()) {
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_boolean()) {
      return std::nullopt;
    }
    pending[id] = PendingCall{entry[0].get<std::string>(), entry[1].get<bool>()};
  }
  return pending;
}

std::optional<Json> parse_state_object(std::string_view text) {
  // The parser keeps the last of repeated keys silently; the stored form names each key once, so
  // a repeat means the text is not ours.
  std::set<std::string, std::less<>> top_keys;
  bool repeated = false;
  const Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth == 1 && event == Json::parse_event_t::key) {
      if (!top_keys.insert(parsed.get<std::string>()).second) repeated = true;
    }
    return true;
  };
  auto value = parse_json_as<Json>(text, watch);
  if (!value || !value->is_object() || repeated) return std::nullopt;
  return *std::move(value);
}

}  // namespace vigil
