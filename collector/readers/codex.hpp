#pragma once
// The Codex rollout reader. Codex writes each session to one JSON Lines "rollout" file (maybe
// zstd-compressed) whose first record is the session's session_meta. One line at a time it yields
// the session's facts, one usage record per accepted token_count event (with an ordinal and a
// fingerprint, so forks can be matched against their parent), captured prompts, answers, tool
// calls and results, lines written through patches, and pull-request links. It never fails:
// whatever it cannot use it ignores.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "collector/readers/pending_calls.hpp"
#include "collector/readers/scratch.hpp"
#include "collector/records.hpp"

namespace vigil {

enum class CodexFileKind { none, lines, compressed_lines };

// By the file name (the last path component): "rollout-*.jsonl" and "rollout-*.jsonl.zst".
CodexFileKind codex_file_kind(std::string_view file_name);

// The parser's JSON buffers, kept while one file is read.
class CodexBuffers {
 public:
  CodexBuffers();
  ~CodexBuffers();
  CodexBuffers(const CodexBuffers&) = delete;
  CodexBuffers& operator=(const CodexBuffers&) = delete;
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// A total_token_usage as [input, cached_input, output, reasoning_output, total].
using CodexTotal = std::array<std::int64_t, 5>;

// The per-file parser state, everything a later line needs from earlier ones.
struct CodexState {
  std::optional<std::string> session;  // the id of the file's session_meta
  bool rejected = false;               // the first record was not a usable session_meta
  std::string model;                   // of the latest turn_context
  std::string tier;                    // "standard" from session_meta on
  std::string route;                   // from session_meta's model_provider
  std::optional<CodexTotal> last_total;
  std::int64_t ordinal = 0;  // token_count events accepted so far
  PendingCalls pending;

  Scratch<CodexBuffers> scratch;
};

// Compact JSON with the keys in the order of the struct.
std::string serialize_state(const CodexState& state);
// Keys in any order, unknown keys ignored, "rejected", "model", "tier", "route" and "ordinal"
// required; none when the text is unreadable (the caller then starts from the initial state).
std::optional<CodexState> read_codex_state(std::string_view text);

// One line of a rollout, without its line break.
void parse_codex_line(std::string_view line, CodexState& state, RecordSink& sink);
// The same for a line followed in memory by at least kJsonPadding readable bytes, as a read hands
// them over (kLineSlack): it is parsed where it lies instead of copied first.
void parse_codex_line_in_place(std::string_view line, CodexState& state, RecordSink& sink);

// "standard", "fast", "batch", "priority" or "unknown".
std::string_view codex_tier(std::string_view service_tier);
// "openai", "azure", "other", or "unknown" when the provider is absent.
std::string_view codex_route(std::optional<std::string_view> model_provider);
// "vscode", "sdk", "desktop", "cli" or "unknown".
std::string_view codex_entrypoint(std::string_view originator);
// The "+" lines inside "*** Begin Patch" ... "*** End Patch", each without its "+" and ending in a
// line feed.
std::string patch_added_lines(std::string_view patch);

}  // namespace vigil
