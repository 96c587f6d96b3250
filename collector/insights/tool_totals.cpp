#include "collector/insights/tool_totals.hpp"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <map>
#include <utility>

#include "collector/collector.hpp"
#include "collector/insights/input.hpp"
#include "collector/insights/session_groups.hpp"
#include "collector/insights/session_list.hpp"
#include "collector/sql_guard.hpp"

namespace vigil {
namespace {

// Sessions are counted as every view counts them: one per group (session_groups.hpp), so one
// piece of work is one session on every screen. Only sessions with a parent other than themselves
// have a link to climb (a tenth or so).
constexpr const char* kParentLinksSql =
    "SELECT tool, session_id, parent_session_id FROM sessions\n"
    "WHERE parent_session_id IS NOT NULL AND parent_session_id <> '' AND parent_session_id <> session_id";

// The usage rows of a window, narrowed on the quarter's key by the index `usage_q_q` to a few more
// than the window's; quarter_in_range decides. The tokens of a row are input + output + cw5 + cw1h:
// cache reads and reasoning are not added.
constexpr const char* kWindowRowsSql =
    "SELECT tool, session_id, q, input, output, cw5, cw1h FROM usage_q WHERE q >= ?1 AND q <= ?2";

constexpr const char* kAccountRefsSql =
    "SELECT session_id, account_ref FROM sessions WHERE tool = ?1 AND account_ref IS NOT NULL";

constexpr const char* kLastActivitySql =
    "SELECT last_activity_at FROM sessions WHERE tool = ?1 AND session_id = ?2";

constexpr std::int64_t kWeekMs = 604'800'000;

// The store's key text of an instant, rounded down to its second; none when the instant has no
// four-digit year, whose text would not sort among the keys.
std::optional<std::string> key_text(std::int64_t ms) {
  auto text = format_time(ms);
  if (!text || text->size() != 20) return std::nullopt;
  return text;
}

// The parent of every session that has one other than itself, by (tool, session id).
class ParentLinks {
 public:
  explicit ParentLinks(SQLite::Database& db) {
    SQLite::Statement st(db, kParentLinksSql);
    while (st.executeStep()) {
      parents_.insert_or_assign(SessionKey{st.getColumn(0).getString(), st.getColumn(1).getString()},
                                st.getColumn(2).getString());
    }
  }

  // The head of the session's group.
  std::string_view root(std::string_view tool, std::string_view session_id) const {
    return group_root(session_id, [&](std::string_view current) -> std::optional<std::string_view> {
      const auto it = parents_.find(TextPairRef{tool, current});
      if (it == parents_.end()) return std::nullopt;
      return std::string_view(it->second);
    });
  }

 private:
  SessionMap<std::string> parents_;
};

struct Window {
  std::int64_t from = 0;
  std::int64_t to = 0;
  // Per tool: the heads of the groups with usage in the window, and the tokens.
  std::map<Tool, std::pair<std::set<std::string, std::less<>>, std::int64_t>> tools;
};

// Fills each window from the usage rows that overlap it. Any SQLite failure, also one part-way
// through the rows, throws.
void fill_windows(const Collector& collector, std::vector<Window>& windows) {
  if (windows.empty()) return;
  std::int64_t from = windows.front().from, to = windows.front().to;
  for (const auto& w : windows) {
    from = std::min(from, w.from);
    to = std::max(to, w.to);
  }
  const ParentLinks links(collector.db());
  SQLite::Statement st(collector.db(), kWindowRowsSql);
  // Keys are whole seconds, so the text bounds hold every quarter that overlaps; an end of the
  // range beyond four-digit years bounds nothing.
  st.bind(1, key_text(from - kQuarterMs).value_or(""));
  st.bind(2, key_text(to).value_or("~"));
  while (st.executeStep()) {
    const auto tool = tool_parse(st.getColumn(0).getString());
    const auto q = parse_rfc3339(st.getColumn(2).getString());
    if (!tool || !q) continue;
    const std::int64_t start = to_unix_ms(*q);
    const std::string session = st.getColumn(1).getString();
    std::int64_t tokens = 0;
    for (int column = 3; column <= 6; ++column) tokens = sat_add(tokens, st.getColumn(column).getInt64());
    for (auto& w : windows) {
      if (!quarter_in_range(start, w.from, w.to)) continue;
      auto& [heads, sum] = w.tools[*tool];
      const std::string_view head = links.root(tool_as_str(*tool), session);
      if (!heads.contains(head)) heads.emplace(head);
      sum = sat_add(sum, tokens);
    }
  }
}

// The group's last activity as the store holds it, when it is a session's stored time; a time that
// comes from usage alone in the store's millisecond form.
std::string activity_text(SQLite::Statement& st, const RecentGroup& g) {
  st.reset();
  st.bind(1, g.tool);
  st.bind(2, g.last_session);
  if (st.executeStep() && !st.getColumn(0).isNull()) {
    std::string text = st.getColumn(0).getString();
    const auto t = parse_rfc3339(text);
    if (t && to_unix_ms(*t) == g.last_activity) return text;
  }
  return format_ms_utc(from_unix_ms(g.last_activity));
}

std::vector<ToolWindow> window_totals(const Window& w) {
  std::vector<ToolWindow> out;
  for (const auto& [tool, entry] : w.tools) {
    out.push_back(ToolWindow{tool, static_cast<std::int64_t>(entry.first.size()),
                             std::max<std::int64_t>(0, entry.second)});
  }
  return out;
}

const ToolWindow* find_tool(const std::vector<ToolWindow>& rows, Tool tool) {
  const auto it = std::find_if(rows.begin(), rows.end(), [&](const ToolWindow& w) { return w.tool == tool; });
  return it == rows.end() ? nullptr : &*it;
}

// The windows' totals; zeros for every tool on an SQL failure: the tools read before it would
// pass for all there is.
std::vector<std::vector<ToolWindow>> tool_windows(
    const Collector& collector, const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges) {
  std::vector<Window> windows;
  for (const auto& [from, to] : ranges) windows.push_back(Window{from, to, {}});
  try {
    fill_windows(collector, windows);
  } catch (const SQLite::Exception&) {
    return std::vector<std::vector<ToolWindow>>(ranges.size());
  }
  std::vector<std::vector<ToolWindow>> out;
  for (const auto& w : windows) out.push_back(window_totals(w));
  return out;
}

}  // namespace

std::vector<ToolWindow> query_tool_totals(const Collector& collector, std::int64_t from, std::int64_t to) {
  return tool_windows(collector, {{from, to}}).front();
}

std::vector<ToolTotals> local_tool_totals(const Collector& collector, const LocalZone& zone,
                                          const Clock& now) {
  const std::int64_t at = to_unix_ms(now());
  const auto windows = tool_windows(collector, {{local_midnight(zone, at), at}, {at - kWeekMs, at}});
  const auto& today = windows[0];
  const auto& week = windows[1];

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
  VIGIL_TRY_ASSIGN(const LocalData data, read_local_data(collector.db()));
  std::vector<RecentSession> out;
  return sql_guard([&] {
    SQLite::Statement stored(collector.db(), kLastActivitySql);
    for (const auto& g : recent_groups(data, kRecentSessions)) {
      const auto tool = tool_parse(g.tool);
      if (!tool) continue;
      RecentSession r;
      r.tool = *tool;
      r.project = g.project.value_or(std::string(kNoProject));
      r.model = g.model.value_or("");
      r.tokens = std::max<std::int64_t>(0, g.tokens);
      r.last_activity_at = activity_text(stored, g);
      out.push_back(std::move(r));
    }
    return std::move(out);
  });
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
  out.left_out = summary.left_out;
  return out;
}

}  // namespace vigil
