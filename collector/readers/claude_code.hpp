#pragma once
// The Claude Code line parser: turns one transcript line into session activity and facts, a usage
// record per assistant line with usage, captured prompts, answers, tool calls and results, hashes of
// lines the assistant wrote into files, and pull-request links. It never fails: whatever it cannot
// use it skips.
#include <optional>
#include <string>
#include <string_view>

#include "collector/readers/claude_code_records.hpp"
#include "collector/readers/pending_calls.hpp"
#include "collector/readers/scratch.hpp"
#include "collector/records.hpp"

namespace vigil {

// The per-file parser state: tool calls awaiting their results. Stored as {"pending": {...}}.
struct ClaudeState {
  PendingCalls pending;

  struct Buffers {
    claude::RecordReader reader;
    std::string key;
    // The route the last model seen points to by itself (a transcript names few models).
    std::string route_model;
    std::string_view model_route;
  };
  Scratch<Buffers> scratch;
};

// Compact JSON {"pending": {...}}.
std::string serialize_state(const ClaudeState& state);
// Unknown keys are ignored; a missing "pending" and any text that is not this form (not JSON, a
// malformed pending map, "pending" given twice) give an empty map.
ClaudeState read_claude_state(std::string_view text);

// One line of a transcript, without its line end. `session_id` comes from the file's path.
void parse_claude_line(std::string_view line, std::string_view session_id, ClaudeState& state,
                       RecordSink& sink);
// The same for a line followed in memory by at least kJsonPadding readable bytes, as a read hands
// them over (kLineSlack): it is parsed where it lies instead of copied first.
void parse_claude_line_in_place(std::string_view line, std::string_view session_id, ClaudeState& state,
                                RecordSink& sink);

// "cli", "vscode", "jetbrains", "desktop", "sdk" or "unknown".
std::string_view claude_entrypoint(std::string_view entrypoint);
// "fast", "standard", "priority", "batch" or "unknown".
std::string_view claude_tier(const claude::Usage& usage);
// "vertex", "bedrock", "foundry" or "anthropic".
std::string_view claude_route(std::string_view model, std::string_view message_id);
// The text of a tool result's raw "content" (see `claude::RecordReader::result_text`).
std::string claude_result_text(std::optional<std::string_view> raw_content);

}  // namespace vigil
