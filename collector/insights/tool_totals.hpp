#pragma once
// The small statistics of the sync side, read on the collector thread's own connection: sessions
// and tokens per tool since the local midnight and over the last 7 × 24 hours, the most recently
// active sessions, and which of a tool's sessions belong to given accounts. Also the two
// collector-thread steps that pair a status read with the totals. Sessions are grouped and dates
// tested as every view does it (session_groups.hpp, quarter_in_range), so these figures are the
// session list's and the overview's. The totals shown beside the tools read an SQL failure as
// zeros; the recent sessions and the sessions of accounts answer it as an error, since a part of
// either list would pass for all of it.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/local_time.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "collector/judged_open.hpp"
#include "collector/scan.hpp"
#include "collector/status.hpp"
#include "collector/tool.hpp"

namespace vigil {

class Collector;

struct ToolTotals {
  Tool tool = Tool::claude_code;
  std::int64_t sessions_today = 0;
  std::int64_t tokens_today = 0;  // never negative
  std::int64_t sessions_7d = 0;
  std::int64_t tokens_7d = 0;  // never negative

  friend bool operator==(const ToolTotals&, const ToolTotals&) = default;
};

// One tool's usage from a start on.
struct ToolWindow {
  Tool tool = Tool::claude_code;
  std::int64_t sessions = 0;
  std::int64_t tokens = 0;

  friend bool operator==(const ToolWindow&, const ToolWindow&) = default;
};

// Sessions and tokens per tool over the `usage_q` rows whose quarter overlaps [from, to) (epoch
// ms); rows of unknown tools are skipped. Sessions count one per group. Empty on failure, also one
// part-way through the rows.
std::vector<ToolWindow> query_tool_totals(const Collector& collector, std::int64_t from, std::int64_t to);

// Exactly one entry per tool, in tool order: today (from the local midnight of `now` up to `now`)
// and the last 7 × 24 hours up to `now`. Usage stamped after `now` (by a clock set wrong) is in
// neither, as it is in no range that ends now on the other screens.
std::vector<ToolTotals> local_tool_totals(const Collector& collector, const LocalZone& zone,
                                          const Clock& now = system_now);

// One group of the recent sessions (recent_groups), as the session list shows its head.
struct RecentSession {
  Tool tool = Tool::claude_code;
  std::string project;           // the head's project, or "(no project)"
  std::string model;             // the group's model with the most tokens; "" without usage
  std::int64_t tokens = 0;       // the group's; never negative
  std::string last_activity_at;  // the group's last activity: as stored, or from its last usage

  friend bool operator==(const RecentSession&, const RecentSession&) = default;
};

inline constexpr int kRecentSessions = 50;

// The 50 groups most recently active, newest first, in the session list's order and with its
// figures; "Vigil's local data couldn't be read." (or SQLite's message) when the store cannot be
// read in full.
Result<std::vector<RecentSession>> recent_sessions_query(const Collector& collector);

// The ids of the tool's sessions whose `account_ref` is one of `refs`, exactly as stored (uncut);
// empty for empty `refs`, without touching the store. The store's message when the sessions
// cannot all be read: a partial list would let a personal account's texts through.
Result<std::set<std::string>> session_account_refs(const Collector& collector, Tool tool,
                                                   const std::set<std::string>& refs);

struct LocalTotals {
  CollectorStatus status;
  std::vector<ToolTotals> totals;
};

struct ScanTotals {
  CollectorStatus status;
  std::uint64_t elapsed_ms = 0;
  bool incomplete = false;
  std::vector<ToolTotals> totals;
  std::vector<ForeignFile> left_out;  // the scan's (ScanSummary::left_out)
};

// The status and the totals, without a scan.
LocalTotals local_totals(const Collector& collector, const LocalZone& zone, const Clock& now = system_now);

// A scan, then the status and the totals of what it left; the scan's error alone when it fails.
Result<ScanTotals> scan_and_totals(Collector& collector, const LocalZone& zone,
                                   const ScanClocks& clocks = {});

}  // namespace vigil
