#pragma once
// A session's transcript, built on demand from the session's own file (a Claude Code transcript,
// or a Codex session file, plain or zstd-compressed); nothing of it is stored. Bounded: at most
// 2000 turns, each text at most 20480 bytes, and a flag that tells the UI that something is
// missing.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "collector/insights/prices.hpp"

namespace vigil {

struct TurnTokens {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_write = 0;  // five-minute and one-hour writes together

  friend bool operator==(const TurnTokens&, const TurnTokens&) = default;
};

enum class TurnKind { user, assistant, system, tool_call, tool_result };
// "user", "assistant", "system", "tool_call" or "tool_result".
std::string_view turn_kind_name(TurnKind kind);

struct Turn {
  std::optional<std::int64_t> at;  // Unix milliseconds
  TurnKind kind = TurnKind::user;
  std::string text;  // at most kMaxTurnTextBytes, a cut text's "…" included
  std::optional<std::string> model;
  std::optional<std::string> tool_name;
  std::optional<TurnTokens> tokens;
  std::optional<double> cost_usd;  // absent when the model or a used price is unknown
};

struct Transcript {
  std::vector<Turn> turns;  // file order
  // Something is missing: a turn was refused at the turn limit, a text was cut, or the file could
  // not be read to its end (a read or decompression error, the decompression cap, an over-long line).
  bool truncated = false;
};

inline constexpr std::size_t kMaxTurns = 2000;
inline constexpr std::size_t kMaxTurnTextBytes = 20480;

// Whether Vigil reads this tool's session files turn by turn: "claude_code" and "codex". The other
// tools leave only usage counts. The page learns it from the session detail, never on its own.
bool keeps_transcripts(std::string_view tool);

// Reads the session's file for a tool that keeps_transcripts; any other tool gives an empty
// transcript. The only error is "This session's file couldn't be read." when the file cannot be
// opened.
Result<Transcript> build_transcript(std::string_view tool, const std::filesystem::path& path,
                                    const PriceList& prices);

// Appends a turn (text cut to at most kMaxTurnTextBytes, "…" included) and answers its index; at
// the turn limit it only marks the transcript truncated and answers none.
std::optional<std::size_t> push_turn(Transcript& transcript, std::optional<std::int64_t> at, TurnKind kind,
                                     std::string text, std::optional<std::string> model,
                                     std::optional<std::string> tool_name);

// Sets the turn's tokens and its cost through price_turn, replacing earlier figures.
void set_turn_usage(Transcript& transcript, std::size_t index, std::string_view tool, std::string_view model,
                    const TokenCounts& counts, const PriceList& prices);

// One line of text for a tool call's input: the first usable command, path, pattern, address,
// query, description or prompt member, else the compact JSON; white space collapsed, at most 300
// characters.
std::string tool_input_summary(const Json& input);

// The readable text of a tool result: its string, the text and image blocks of an array, or the
// compact JSON of anything else.
std::string tool_result_text(const Json& content);

// The line's "timestamp": an integer as milliseconds, or an RFC 3339 text.
std::optional<std::int64_t> line_timestamp(const Json& line);

}  // namespace vigil
