#pragma once
// The engine's sync status: what the sync side last learnt, shown by the status snapshot and sent
// by the heartbeat. It lives under the engine's status lock.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vigil::app {

// One assistant's entry, made by record_progress from the last scan and the per-tool totals.
struct ToolSyncState {
  std::optional<std::string> last_scan_at;  // the collector's last-scan time text (not shown)
  std::string tool;
  std::uint64_t sessions_today = 0;
  std::uint64_t tokens_today = 0;
  std::uint64_t sessions_7d = 0;
  std::uint64_t tokens_7d = 0;
  std::uint64_t backfill_done = 0;
  std::uint64_t backfill_total = 0;
  std::uint64_t errors = 0;
  std::uint64_t files = 0;  // equal to backfill_total; the heartbeat sends it
  bool detected = false;

  friend bool operator==(const ToolSyncState&, const ToolSyncState&) = default;
};

// The update the last check found.
struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;
};

struct SyncStatus {
  std::optional<std::uint64_t> last_sync_at;   // ms since 1970; starts as the settings' value
  std::optional<std::uint64_t> next_retry_at;  // ms since 1970 of the retry after a failed pass
  std::optional<std::string> error;            // the failed pass's message for the user
  bool needs_attention = false;                // the failure needs the user, not just time
  bool uploading = false;                      // upload rounds are running
  std::vector<ToolSyncState> tools;
  // The scan failure last written to the log; cleared by a scan that succeeds, so a failure that
  // every retry meets is logged once.
  std::optional<std::string> logged_scan_failure;
  // The files left out as another user's (path, then identity) that the log has named: every scan
  // refuses them again, and the log names each once, and again only when another file takes its
  // name.
  std::set<std::pair<std::string, std::string>> logged_left_out;
  std::optional<UpdateInfo> update;
  std::optional<std::uint8_t> update_progress;  // 0..100 while an update downloads
};

}  // namespace vigil::app
