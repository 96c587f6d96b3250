#pragma once
// The upload outbox: batches of what the service has not acknowledged yet, built from the store,
// and the acknowledgements that settle them. Usage rows carry `version` and `sent_version` and
// are pending while the first exceeds the second; captured content is pending while its row
// exists. A build records its rows in `batches` (at most one usage and one content batch in the
// whole store); only the acknowledgement of that batch's id raises `sent_version` or deletes the
// content, so a batch that is never acknowledged is simply built again later.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/time.hpp"
#include "collector/store.hpp"
#include "collector/tokens.hpp"
#include "collector/tool.hpp"

namespace vigil {

inline constexpr std::string_view kCollectorVersion = "0.4.3";
inline constexpr std::size_t kBatchRowCap = 500;
inline constexpr std::size_t kContentItemCap = 200;
inline constexpr std::size_t kContentBytesCap = 4 * 1024 * 1024;

// Texts sent to the service are cut by characters (the store's texts are checked to be UTF-8).
struct IngestProject {
  std::optional<std::string> remote;  // first 500 characters
  std::optional<std::string> name;    // first 200
  std::optional<std::string> branch;  // first 200; the repository's branch, else the tool's
};

struct IngestSession {
  std::string session_id;  // first 200
  std::string started_at;  // whole seconds
  std::string last_activity_at;
  std::optional<std::string> tool_version;  // first 100
  IngestProject project;
  std::string entrypoint;  // "unknown" when the store has none
  bool is_subagent = false;
  std::optional<std::string> parent_session_id;  // first 200
  std::optional<std::string> account_ref;
};

struct IngestUsage {
  std::string session_id;  // first 200
  std::string hour;
  std::string model;  // first 100
  std::string tier;
  std::string route;
  std::string funding;
  std::int64_t requests = 0;
  TokenCounts tokens{};
};

struct IngestCommit {
  std::string repo_remote;  // first 500
  std::string sha;
  std::string committed_at;  // whole seconds
  std::string session_id;    // first 200
  std::int64_t additions = 0;
  std::int64_t deletions = 0;
  std::optional<std::int64_t> ai_additions;
  std::int64_t files_changed = 0;
};

struct IngestPrLink {
  std::string session_id;  // first 200
  std::string url;
  std::string host;
  std::int64_t number = 0;
  std::string evidence;
};

struct IngestAccount {
  std::string tool;                       // the account's own tool (acct_tool)
  std::optional<std::string> email;       // first 200
  std::optional<std::string> account_id;  // first 200
  std::optional<std::string> org_id;      // first 200
  std::optional<std::string> plan;        // first 200
};

struct IngestBatch {
  std::string batch_id;  // for the acknowledgement; never sent
  std::uint32_t schema = 1;
  std::string collector_version;
  std::string parser_version;  // "<tool>@<parser version>"
  std::string tool;
  std::vector<IngestSession> sessions;
  std::vector<IngestUsage> usage_hourly;
  std::vector<IngestCommit> commits;
  std::vector<IngestPrLink> pr_links;
  std::vector<IngestAccount> tool_accounts;
};

// One captured text as it is uploaded.
struct ContentBatchItem {
  std::string session_id;  // first 200, cleaned to UTF-8
  std::string item_id;
  std::string ts;  // whole seconds
  std::string kind;
  std::optional<std::string> tool_name;
  std::string text;
  std::uint32_t redactions = 0;
  // The session id exactly as stored, uncut: what tells whose session it is (never sent).
  std::string stored_session_id;
};

struct ContentBatch {
  std::string batch_id;  // for the acknowledgement; never sent
  std::uint32_t schema = 1;
  std::string tool;
  std::vector<ContentBatchItem> items;  // oldest first
};

// What a usage batch is built for. The payload preview only shows a batch: it must not replace
// the recorded batch of an upload whose acknowledgement is still to come.
enum class BatchPurpose { upload, preview };

// The tool's pending rows of the five versioned tables, at most 500 of each; nothing when there
// is none. A usage, commit or pull-request row goes only with its session or once its session was
// acknowledged at least once. An upload build replaces the recorded usage batch.
Result<std::optional<IngestBatch>> build_usage_batch(Collector& collector, Tool tool,
                                                     BatchPurpose purpose = BatchPurpose::upload);

// The tool's oldest captured texts: at most 200 items and, past the first, 4 MiB of text with 300
// bytes allowance per item. Replaces the recorded content batch.
Result<std::optional<ContentBatch>> build_content_batch(Collector& collector, Tool tool);

// Settles the recorded batch with this id in one transaction: a usage batch raises each row's
// `sent_version` to the version that was sent (never lowering it), a content batch deletes its
// items. An id that is not recorded (never built, or replaced since) changes nothing.
Status ack_batch(Collector& collector, std::string_view batch_id);

// Makes everything pending again for a new device or account: clears every sent mark, the
// recorded batches and the per-file read state, drops captured text not yet uploaded (it belongs
// to the previous sign-in), and stores a new `installed_at`. A success means the reset is in the
// store's main file on disk (checkpoint_store), so that a record of it may be written; a failure,
// a checkpoint that could not complete included, leaves the reset to be done again.
// `serves` names the sign-in the reset is for (opaque here; empty for none). Once a reset for it
// has cleared the store, a reset for it again only completes the checkpoint: what the store took
// in since is that sign-in's own, and clearing it again would drop its texts unsent and send all
// usage again at every try while a reader holds the checkpoint back.
Status reset_store(Collector& collector, std::string_view serves, const Clock& now = system_now);

// 32 lowercase hexadecimal digits from the wall clock in nanoseconds, a process-wide counter and
// the process id.
std::string new_batch_id();
// Nanoseconds since 1970 fit 64 bits until the year 2554.
std::string batch_id_from(std::uint64_t unix_nanos, std::uint64_t counter, std::uint32_t pid);

// The first 19 bytes of a time text followed by "Z" (whole seconds); shorter texts unchanged.
std::string seconds_timestamp(std::string_view text);

// The first n characters (Unicode scalar values) of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n);

}  // namespace vigil
