/*
 * Builds one status entry per tool, in kAllTools order, from the collector's configured roots, the
 * per-tool figures of its last scan and row counts read from the store.
 */
#include "collector/status.hpp"

#include <SQLiteCpp/Statement.h>

#include <array>

#include "collector/store.hpp"

namespace vigil {
namespace {

// The count of a fixed statement for one tool, 0 when the store cannot answer.
std::int64_t count_for(SQLite::Database& db, const std::string& sql, std::string_view tool) {
  // Any SQLite failure, while preparing or while stepping, becomes 0, so the status never fails on
  // a missing table or an unreadable store.
  try {
    SQLite::Statement st(db, sql);
    st.bind(1, std::string(tool));
    return st.executeStep() ? st.getColumn(0).getInt64() : 0;
  } catch (const SQLite::Exception&) {
    return 0;
  }
}

// Tables whose rows carry versions; content rows are deleted once acknowledged instead.
constexpr std::array<const char*, 5> kVersionedTables = {"sessions", "usage_hourly", "commits", "pr_links",
                                                         "accounts"};

}  // namespace

CollectorStatus collector_status(const Collector& collector) {
  SQLite::Database& db = collector.db();
  std::optional<std::string> last_scan;
  // A failed meta read and an absent key both leave last_scan empty; the same value goes to every
  // tool.
  if (auto v = meta_get(db, "last_scan")) last_scan = *v;

  CollectorStatus status;
  status.tools.reserve(kAllTools.size());
  for (Tool tool : kAllTools) {
    const std::string_view name = tool_as_str(tool);
    ToolStatus t;
    t.tool = tool;
    const auto roots = roots_of(collector.roots, tool);
    t.detected = !roots.empty();
    // Only the first root is shown when a tool has several.
    if (t.detected) t.root = roots.front();
    if (auto it = collector.stats.find(tool); it != collector.stats.end()) {
      t.last_error = it->second.last_error;
      t.files_total = it->second.files_total;
      t.files_done = it->second.files_done;
      t.files_failed = it->second.files_failed;
    }
    // Pending adds, per versioned table, the rows whose version is ahead of sent_version, then
    // every content row.
    for (const char* table : kVersionedTables) {
      t.pending += count_for(
          db, std::string("SELECT COUNT(*) FROM ") + table + " WHERE tool=?1 AND version > sent_version",
          name);
    }
    t.pending += count_for(db, "SELECT COUNT(*) FROM content WHERE tool=?1", name);
    t.sessions = count_for(db, "SELECT COUNT(*) FROM sessions WHERE tool=?1", name);
    t.last_scan = last_scan;
    status.tools.push_back(std::move(t));
  }
  status.capture_content = collector.config.capture_content;
  return status;
}

}  // namespace vigil
