#include "collector/insights/tool_totals.hpp"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <utility>

#include "collector/collector.hpp"
#include "collector/insights/input.hpp"
#include "collector/sql_guard.hpp"

namespace vigil {
namespace {

// The tokens of a usage row in every total here are IFNULL(input,0) + IFNULL(output,0) +
// IFNULL(cw5,0) + IFNULL(cw1h,0): cache reads and reasoning are not added. Summed with `sat_sum`:
// counts may be as large as any 64-bit value, and SUM would fail the query on one such row. (A
// row's own sum past the range is a floating-point value in SQL, and saturates when read.)
//
// Sessions are counted as the session list and the overview count them: a sub-agent as the root
// its parent links lead to (at most kMaxParentLinks, bound as ?2, as the views follow them), so one piece of
// work is one session on every screen. `used` is each session's tokens in the window; `walk` climbs the
// parent links; the last step of each climb is the session's root.
constexpr const char* kToolTotalsSql =
    "WITH RECURSIVE used(tool, session_id, tokens) AS (\n"
    "  SELECT tool, session_id,\n"
    "    sat_sum(IFNULL(input,0) + IFNULL(output,0) + IFNULL(cw5,0) + IFNULL(cw1h,0))\n"
    "  FROM usage_q WHERE q >= ?1 GROUP BY tool, session_id),\n"
    // Only sessions with a parent climb (a tenth or so); the rest are their own roots.
    "walk(tool, session_id, current, links) AS (\n"
    "  SELECT u.tool, u.session_id, s.parent_session_id, 1\n"
    "  FROM used u JOIN sessions s ON s.tool = u.tool AND s.session_id = u.session_id\n"
    "  WHERE s.parent_session_id IS NOT NULL AND s.parent_session_id <> ''\n"
    "    AND s.parent_session_id <> u.session_id\n"
    "  UNION ALL\n"
    "  SELECT w.tool, w.session_id, s.parent_session_id, w.links + 1\n"
    "  FROM walk w JOIN sessions s ON s.tool = w.tool AND s.session_id = w.current\n"
    "  WHERE w.links < ?2 AND s.parent_session_id IS NOT NULL AND s.parent_session_id <> ''\n"
    "    AND s.parent_session_id <> w.current),\n"
    // SQLite takes a bare column from the row that holds the MAX.
    "climbed(tool, session_id, root, links) AS (\n"
    "  SELECT tool, session_id, current, MAX(links) FROM walk GROUP BY tool, session_id)\n"
    "SELECT u.tool, COUNT(DISTINCT IFNULL(c.root, u.session_id)), sat_sum(u.tokens)\n"
    "FROM used u LEFT JOIN climbed c ON c.tool = u.tool AND c.session_id = u.session_id\n"
    "GROUP BY u.tool";

// A root's tokens and main model are its group's: its own usage and that of the sessions whose
// parent links lead to it, as the session list shows the group.
constexpr const char* kRecentSessionsSql =
    "WITH RECURSIVE recent(tool, session_id, project, last_activity_at) AS (\n"
    "  SELECT tool, session_id, IFNULL(name, '(no project)'), last_activity_at FROM sessions\n"
    "  WHERE IFNULL(is_subagent, 0) = 0 AND last_activity_at IS NOT NULL\n"
    "  ORDER BY last_activity_at DESC LIMIT ?1),\n"
    "children(tool, session_id, parent) AS (\n"
    "  SELECT tool, session_id, parent_session_id FROM sessions\n"
    "  WHERE parent_session_id IS NOT NULL AND parent_session_id <> ''\n"
    "    AND parent_session_id <> session_id),\n"
    // UNION, not UNION ALL: a loop of parent links ends when it comes round.
    "members(tool, root, session_id) AS (\n"
    "  SELECT tool, session_id, session_id FROM recent\n"
    "  UNION\n"
    "  SELECT m.tool, m.root, c.session_id FROM members m\n"
    "  JOIN children c ON c.tool = m.tool AND c.parent = m.session_id)\n"
    "SELECT r.tool, r.project, r.last_activity_at,\n"
    "(SELECT u.model FROM members m JOIN usage_hourly u ON u.tool = m.tool AND u.session_id = m.session_id\n"
    "  WHERE m.tool = r.tool AND m.root = r.session_id GROUP BY u.model\n"
    "  ORDER BY sat_sum(IFNULL(u.input,0) + IFNULL(u.output,0) + IFNULL(u.cw5,0) + IFNULL(u.cw1h,0)) DESC\n"
    "  LIMIT 1),\n"
    "(SELECT sat_sum(IFNULL(u.input,0) + IFNULL(u.output,0) + IFNULL(u.cw5,0) + IFNULL(u.cw1h,0))\n"
    "  FROM members m JOIN usage_hourly u ON u.tool = m.tool AND u.session_id = m.session_id\n"
    "  WHERE m.tool = r.tool AND m.root = r.session_id)\n"
    "FROM recent r ORDER BY r.last_activity_at DESC";

constexpr const char* kAccountRefsSql =
    "SELECT session_id, account_ref FROM sessions WHERE tool = ?1 AND account_ref IS NOT NULL";

constexpr std::int64_t kWeekMs = 604'800'000;
constexpr std::int64_t kDayMs = 86'400'000;

std::int64_t non_negative(const SQLite::Column& col) {
  return col.isNull() ? 0 : std::max<std::int64_t>(0, col.getInt64());
}

// The store's key text of an instant; none when the instant has no four-digit year.
std::optional<std::string> key_text(std::int64_t ms) {
  std::string text = format_sec_utc(from_unix_ms(ms));
  if (text.size() != 20) return std::nullopt;
  return text;
}

const ToolWindow* find_tool(const std::vector<ToolWindow>& rows, Tool tool) {
  const auto it = std::find_if(rows.begin(), rows.end(), [&](const ToolWindow& w) { return w.tool == tool; });
  return it == rows.end() ? nullptr : &*it;
}

}  // namespace

std::vector<ToolWindow> query_tool_totals(const Collector& collector, std::string_view start) {
  std::vector<ToolWindow> out;
  try {
    SQLite::Statement st(collector.db(), kToolTotalsSql);
    st.bind(1, std::string(start));
    st.bind(2, kMaxParentLinks);
    while (st.executeStep()) {
      const auto tool = tool_parse(st.getColumn(0).getString());
      if (!tool) continue;
      out.push_back(ToolWindow{*tool, st.getColumn(1).getInt64(), non_negative(st.getColumn(2))});
    }
  } catch (const SQLite::Exception&) {
    // Zeros for every tool: the tools read before the failure would pass for all there is.
    out.clear();
  }
  return out;
}

std::vector<ToolTotals> local_tool_totals(const Collector& collector, const LocalZone& zone,
                                          const Clock& now) {
  const std::int64_t today_now = to_unix_ms(now());
  auto today_start = key_text(local_midnight(zone, today_now));
  if (!today_start) today_start = key_text(today_now - kDayMs);
  const auto today = today_start ? query_tool_totals(collector, *today_start) : std::vector<ToolWindow>{};
  const auto week_start = key_text(to_unix_ms(now()) - kWeekMs);
  const auto week = week_start ? query_tool_totals(collector, *week_start) : std::vector<ToolWindow>{};

  std::vector<ToolTotals> out;
  out.reserve(kAllTools.size());
  for (Tool tool : kAllTools) {
    ToolTotals t{.tool = tool};
    if (const auto* w = find_tool(today, tool)) {
      t.sessions_today = w->sessions;
      t.tokens_today = w->tokens;
    }
    if (const auto* w = find_tool(week, tool)) {
      t.sessions_7d = w->sessions;
      t.tokens_7d = w->tokens;
    }
    out.push_back(t);
  }
  return out;
}

Result<std::vector<RecentSession>> recent_sessions_query(const Collector& collector) {
  std::optional<SQLite::Statement> st;
  try {
    st.emplace(collector.db(), kRecentSessionsSql);
    st->bind(1, kRecentSessions);
  } catch (const SQLite::Exception& e) {
    return fail(ErrorKind::store, e.what());
  }
  std::vector<RecentSession> out;
  try {
    while (st->executeStep()) {
      const auto tool = tool_parse(st->getColumn(0).getString());
      if (!tool) continue;
      RecentSession r;
      r.tool = *tool;
      r.project = st->getColumn(1).getString();
      r.last_activity_at = st->getColumn(2).getString();
      r.model = st->getColumn(3).getString();  // NULL reads as ""
      r.tokens = non_negative(st->getColumn(4));
      out.push_back(std::move(r));
    }
  } catch (const SQLite::Exception& e) {
    // The sessions read before the failure would pass for the whole list.
    return fail(ErrorKind::store, e.what());
  }
  return out;
}

Result<std::set<std::string>> session_account_refs(const Collector& collector, Tool tool,
                                                   const std::set<std::string>& refs) {
  std::set<std::string> out;
  if (refs.empty()) return out;
  return sql_guard([&] {
    SQLite::Statement st(collector.db(), kAccountRefsSql);
    st.bind(1, std::string(tool_as_str(tool)));
    while (st.executeStep()) {
      if (refs.contains(st.getColumn(1).getString())) out.insert(st.getColumn(0).getString());
    }
    return std::move(out);
  });
}

LocalTotals local_totals(const Collector& collector, const LocalZone& zone, const Clock& now) {
  LocalTotals out;
  out.status = collector_status(collector);
  out.totals = local_tool_totals(collector, zone, now);
  return out;
}

Result<ScanTotals> scan_and_totals(Collector& collector, const LocalZone& zone, const ScanClocks& clocks) {
  VIGIL_TRY_ASSIGN(const ScanSummary summary, scan(collector, clocks));
  ScanTotals out;
  out.status = collector_status(collector);
  out.elapsed_ms = summary.elapsed_ms;
  out.incomplete = summary.more;
  out.totals = local_tool_totals(collector, zone, clocks.wall);
  return out;
}

}  // namespace vigil
