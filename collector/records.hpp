#pragma once
// The record sink: what one tool reader fills while it parses one file, before `ingest` writes it
// to the store. The sink applies the collector's time window (look-back cutoff and the capture
// rules tied to the installation time), drops usage without tokens, redacts captured text and
// derives the stable identifiers (content item ids, line hashes, account references). The small
// helpers readers share with the sink live here too: time keys of a record and pull-request links.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "collector/tokens.hpp"

namespace vigil {

// The time keys of one record: `ts` "%Y-%m-%dT%H:%M:%S%.3fZ" and `hour` "%Y-%m-%dT%H:00:00Z", UTC.
struct TsHour {
  std::string ts;
  std::string hour;

  friend bool operator==(const TsHour&, const TsHour&) = default;
};

// One request's usage, in the column order of `recs`. Counters are never negative once stored.
struct UsageRecord {
  std::string key;
  std::string session_id;
  std::string ts;
  std::string hour;
  std::string model;
  std::string tier = "standard";
  std::string route;
  TokenCounts tokens{};
  std::int64_t ordinal = 0;  // position in a Codex session, 0 elsewhere
  std::string fp;            // Codex fork fingerprint, empty elsewhere

  friend bool operator==(const UsageRecord&, const UsageRecord&) = default;
};

// The facts of one session seen in a file. Times stay empty until the first `touch_session`.
struct SessionInfo {
  std::string started_at;
  std::string last_activity_at;
  std::optional<std::string> tool_version;
  std::optional<std::string> cwd;
  std::optional<std::string> branch;
  std::optional<std::string> parent_session_id;
  std::optional<std::string> entrypoint;
  bool is_subagent = false;

  friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};

inline constexpr std::string_view kKindUserPrompt = "user_prompt";
inline constexpr std::string_view kKindAssistantText = "assistant_text";
inline constexpr std::string_view kKindToolCall = "tool_call";
inline constexpr std::string_view kKindToolResult = "tool_result";
inline constexpr std::string_view kKindFileContent = "file_content";

// Captured byte caps: prompts and answers are kept long, everything else short.
inline constexpr std::size_t kLongContentCap = 65536;
inline constexpr std::size_t kShortContentCap = 2048;

// A captured, redacted text item; the field order is also its JSON key order in the upload.
struct ContentItem {
  std::string session_id;
  std::string item_id;  // lowercase hex SHA-256 of the reader's item key
  std::string ts;
  std::string kind;
  std::optional<std::string> tool_name;
  std::string text;
  std::uint32_t redactions = 0;

  friend bool operator==(const ContentItem&, const ContentItem&) = default;
};

// The hash of one line the assistant wrote (see `line_hash`).
struct AiLine {
  std::string session_id;
  std::string h;

  friend bool operator==(const AiLine&, const AiLine&) = default;
};

// A pull-request link of a session, in the column order of `pr_links`.
// host: "github", "gitlab", "bitbucket", "azure" or "other".
// evidence: "exact" (rank 3), "strong" (rank 2), any other word (rank 1).
struct PrLink {
  std::string session_id;
  std::string url;
  std::string host;
  std::int64_t number = 0;
  std::string evidence;

  friend bool operator==(const PrLink&, const PrLink&) = default;
};

// A link found in a text by `detect_pr_link`, before it is tied to a session.
struct PrMatch {
  std::string url;
  std::string host;
  std::int64_t number = 0;

  friend bool operator==(const PrMatch&, const PrMatch&) = default;
};

// An assistant's signed-in account as its own files name it. `acct_tool` is "claude_code",
// "codex" or "cursor".
struct ToolAccount {
  std::string acct_tool;
  std::optional<std::string> email;
  std::optional<std::string> account_id;
  std::optional<std::string> org_id;
  std::optional<std::string> plan;

  friend bool operator==(const ToolAccount&, const ToolAccount&) = default;
};

// What one reader collected from one file. The scan sets the first three fields and `capture`;
// the rest start empty. Time texts all have the millisecond shape, so byte-wise comparison
// orders them by time.
struct RecordSink {
  std::string lookback_cutoff;  // activity before it is ignored
  std::string installed_at;     // the store's meta "installed_at"
  std::string content_cutoff;   // installed_at minus 14 days
  std::vector<UsageRecord> usage;
  std::vector<ContentItem> content;
  std::vector<PrLink> pr_links;
  std::vector<AiLine> ai_lines;  // each (session, line hash) once
  // The lines already in `ai_lines`, folded, each followed by "\n" and its session's id: an
  // assistant's edits repeat most of their lines, and a repeat is neither hashed nor kept again.
  std::unordered_set<std::string> ai_lines_seen;
  // Sessions whose stored records this sink replaces: `ingest` deletes them first.
  std::vector<std::string> reset_sessions;
  std::map<std::string, SessionInfo, std::less<>> sessions;
  bool capture = false;
  // Sessions whose stored records from `lookback_cutoff` on this sink replaces: a whole-file read
  // that is authoritative for them. `ingest` deletes those records first; older ones, which the
  // read cannot bring back, stay.
  std::vector<std::string> replace_recent_sessions;
};

// The counts a reader hands to `push_usage`.
struct PushCounts {
  std::int64_t input = 0;
  std::int64_t output = 0;
  std::int64_t cache_read = 0;
  std::int64_t cache_write = 0;  // five-minute lifetime
  std::int64_t reasoning = 0;
};

// The session's entry, inserted empty when the id is new. Readers set its optional fields.
SessionInfo& session_entry(RecordSink& sink, std::string_view session_id);

// True when `ts` is at or after the look-back cutoff; then widens the session's time span.
// False, changing nothing, for older activity.
bool touch_session(RecordSink& sink, std::string_view session_id, std::string_view ts);

// Adds one record when the model is not blank, one of input/output/cache read/cache write is
// positive and the time is within the look-back; negative counts become 0 and reasoning is capped
// at output. Tier "standard".
bool push_usage(RecordSink& sink, std::string_view session_id, std::string key, TsHour time,
                std::string_view model, std::string_view route, PushCounts counts);

// Captures one redacted text when capture is on and the time passes the capture window.
void push_content(RecordSink& sink, std::string_view session_id, std::string_view key, std::string_view ts,
                  std::string_view kind, std::optional<std::string_view> tool_name, std::string_view text);

// One `AiLine` per line of `text` that has a hash and that the sink does not hold for the session
// yet. Applies regardless of capture and look-back.
void push_ai_lines(RecordSink& sink, std::string_view session_id, std::string_view text);

// First 12 bytes (24 hex digits) of the SHA-256 of the line with Unicode whitespace runs folded
// to single blanks and the ends trimmed; none for a line without visible characters. Git
// enrichment hashes added lines with this same function.
std::optional<std::string> line_hash(std::string_view line);

// Hex SHA-256 of "acct_tool|identifier", the identifier being account_id, else email; none when
// both are absent.
std::optional<std::string> account_ref(const ToolAccount& account);

// None when the instant is outside the representable range.
std::optional<TsHour> ts_hour_from_millis(std::int64_t ms);
// Any RFC 3339 text, converted to UTC; none when it does not parse.
std::optional<TsHour> ts_hour_from_text(std::string_view text);

// Distinct pull/merge-request links in the text, in the order found.
std::vector<PrMatch> detect_pr_link(std::string_view text);

// A link with evidence "exact" when the text holds exactly one distinct link, else none.
std::optional<PrLink> pr_link_with_evidence(std::string_view session_id, std::string_view text);

// Whether a shell command creates a pull or merge request (gh, glab, az repos, tea, bb).
bool is_pr_create_command(std::string_view command);

}  // namespace vigil
