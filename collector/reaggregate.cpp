#include "collector/reaggregate.hpp"

#include <SQLiteCpp/Statement.h>

#include <map>
#include <utility>

#include "collector/owned_sums.hpp"
#include "collector/sql_guard.hpp"
#include "collector/sql_values.hpp"
#include "collector/store.hpp"

namespace vigil {
namespace {

constexpr const char* kHourlyUpsert =
    "INSERT INTO "
    "usage_hourly(tool,session_id,hour,model,tier,route,funding,requests,input,output,cache_read,cw5,"
    "cw1h,reasoning,version)\n"
    "VALUES(?1,?2,?3,?4,?5,?6,'unknown',?7,?8,?9,?10,?11,?12,?13,1)\n"
    "ON CONFLICT(tool,session_id,hour,model,tier,route) DO UPDATE SET requests=?7,input=?8,output=?9,"
    "cache_read=?10,\n"
    "cw5=?11,cw1h=?12,reasoning=?13,version=version+1";

std::string text_col(SQLite::Statement& st, int i) {
  const auto c = st.getColumn(i);
  if (c.isNull()) throw SQLite::Exception(std::string("unexpected NULL in column ") + c.getName());
  return c.getString();
}

std::int64_t int_col(SQLite::Statement& st, int i) {
  const auto c = st.getColumn(i);
  if (c.isNull()) throw SQLite::Exception(std::string("unexpected NULL in column ") + c.getName());
  return c.getInt64();
}

// Reads rows of (session_id, hour, model, tier, route, seven counts) into a map.
HourlyTotals read_hourly(SQLite::Statement& st) {
  HourlyTotals out;
  while (st.executeStep()) {
    HourlyKey k{text_col(st, 0), text_col(st, 1), text_col(st, 2), text_col(st, 3), text_col(st, 4)};
    HourlyCounts c{
        int_col(st, 5),
        {int_col(st, 6), int_col(st, 7), int_col(st, 8), int_col(st, 9), int_col(st, 10), int_col(st, 11)}};
    out.emplace(std::move(k), c);
  }
  return out;
}

void bind_hourly(SQLite::Statement& st, const std::string& tool, const HourlyKey& key,
                 const HourlyCounts& c) {
  st.bind(1, tool);
  st.bind(2, key.session_id);
  st.bind(3, key.hour);
  st.bind(4, key.model);
  st.bind(5, key.tier);
  st.bind(6, key.route);
  st.bind(7, c.requests);
  bind_tokens(st, 8, c.tokens);
}

// Replaces the tool's `usage_q` rows of the sessions in `temp.aff` with `quarters`, written in key
// order as `rebuild_usage_q`'s GROUP BY writes them, so they get the same row ids.
void replace_usage_q(SQLite::Database& db, const std::string& tool, const HourlyTotals& quarters) {
  delete_affected_quarters(db, tool);
  SQLite::Statement ins(
      db,
      "INSERT INTO "
      "usage_q(tool,session_id,q,model,tier,route,requests,input,output,cache_read,cw5,cw1h,"
      "reasoning)\n"
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)");
  for (const auto& [key, counts] : quarters) {
    bind_hourly(ins, tool, key, counts);
    ins.exec();
    ins.reset();
  }
}

std::vector<ForkFingerprint> fingerprints(SQLite::Statement& st, const std::string& session_id) {
  std::vector<ForkFingerprint> out;
  st.bind(1, session_id);
  while (st.executeStep()) out.push_back(ForkFingerprint{int_col(st, 0), text_col(st, 1)});
  st.reset();
  return out;
}

constexpr const char* kFingerprints =
    "SELECT ordinal, fp FROM recs WHERE tool='codex' AND session_id=?1 ORDER BY ordinal";

}  // namespace

Result<std::vector<ForkFingerprint>> fork_fingerprints(SQLite::Database& db, std::string_view session_id) {
  return sql_guard([&] {
    SQLite::Statement st(db, kFingerprints);
    return fingerprints(st, std::string(session_id));
  });
}

Status dedupe_codex_forks(SQLite::Database& db) {
  return sql_guard([&] {
    std::vector<std::pair<std::string, std::string>> forks;
    {
      SQLite::Statement st(db,
                           "SELECT s.session_id, s.parent_session_id FROM sessions s\n"
                           "WHERE s.tool='codex' AND s.parent_session_id IS NOT NULL\n"
                           "AND (s.session_id IN (SELECT session_id FROM dirty WHERE tool='codex')\n"
                           "OR s.parent_session_id IN (SELECT session_id FROM dirty WHERE tool='codex'))");
      while (st.executeStep()) forks.emplace_back(text_col(st, 0), text_col(st, 1));
    }
    SQLite::Statement fps(db, kFingerprints);
    SQLite::Statement mark(db, "UPDATE recs SET skip = (ordinal <= ?2) WHERE tool='codex' AND session_id=?1");
    SQLite::Statement dirty(db, "INSERT OR IGNORE INTO dirty VALUES('codex',?1)");
    for (const auto& [child, parent] : forks) {
      const auto c = fingerprints(fps, child);
      const auto p = fingerprints(fps, parent);
      std::size_t n = 0;
      while (n < c.size() && n < p.size() && c[n].fp == p[n].fp) ++n;
      const std::int64_t cutoff = n > 0 ? c[n - 1].ordinal : 0;
      mark.bind(1, child);
      mark.bind(2, cutoff);
      mark.exec();
      mark.reset();
      dirty.bind(1, child);
      dirty.exec();
      dirty.reset();
    }
  });
}

Status upsert_hourly_row(SQLite::Database& db, std::string_view tool, const HourlyKey& key,
                         const HourlyCounts& counts) {
  return sql_guard([&] {
    SQLite::Statement st(db, kHourlyUpsert);
    bind_hourly(st, std::string(tool), key, counts);
    st.exec();
  });
}

Result<std::uint64_t> reaggregate_tool(SQLite::Database& db, std::string_view tool_name) {
  const std::string tool(tool_name);
  return sql_guard([&]() -> Result<std::uint64_t> {
    // The dirty sessions' own records, found through `recs_session`, lead to the other sessions
    // holding their keys. Left to itself the planner walks the whole primary-key index of the tool
    // instead (it covers the query), a cost that grows with the store on every scan.
    db.exec("DROP TABLE IF EXISTS temp.sharing");
    {
      SQLite::Statement sharing(
          db,
          "CREATE TEMP TABLE sharing AS SELECT DISTINCT r1.session_id AS holder, r2.session_id AS other\n"
          "FROM dirty d\n"
          "CROSS JOIN recs r1 INDEXED BY recs_session ON r1.tool=d.tool AND r1.session_id=d.session_id\n"
          "CROSS JOIN recs r2 ON r2.tool=r1.tool AND r2.key=r1.key\n"
          "WHERE d.tool=?1 AND r2.session_id IS NOT r1.session_id");
      sharing.bind(1, tool);
      sharing.exec();
    }
    db.exec("DROP TABLE IF EXISTS temp.aff");
    {
      SQLite::Statement aff(db,
                            "CREATE TEMP TABLE aff AS SELECT other AS session_id FROM sharing\n"
                            "UNION SELECT session_id FROM dirty WHERE tool=?1");
      aff.bind(1, tool);
      aff.exec();
    }
    // Dirty sessions that share no key and have no record without one (a NULL key matches the
    // NULL keys of every session): on a first import nearly all. Their records need no probe for
    // an earlier holder of each key.
    db.exec("DROP TABLE IF EXISTS temp.alone");
    db.exec("CREATE TEMP TABLE alone(session_id TEXT PRIMARY KEY)");
    {
      SQLite::Statement alone(db,
                              "INSERT INTO alone SELECT d.session_id FROM dirty d WHERE d.tool=?1\n"
                              "AND d.session_id NOT IN (SELECT holder FROM sharing)\n"
                              "AND NOT EXISTS (SELECT 1 FROM recs r WHERE r.tool=?1 AND r.key IS NULL AND "
                              "r.session_id=d.session_id)");
      alone.bind(1, tool);
      alone.exec();
    }
    db.exec("DROP TABLE temp.sharing");

    HourlyTotals now;
    auto sums = sum_owned_records(db, tool);
    if (!sums) return std::unexpected(sums.error());
    if (*sums) {
      replace_usage_q(db, tool, (*sums)->quarters);
      now = std::move((*sums)->hours);
    } else {
      // Rows the one pass does not sum exactly as SQL does: SQL sums them.
      VIGIL_TRY(rebuild_usage_q(db, tool));
      SQLite::Statement st(db,
                           "SELECT session_id, hour, model, tier, route, COUNT(*), sat_sum(input), "
                           "sat_sum(output), sat_sum(cache_read),\n"
                           "sat_sum(cw5), sat_sum(cw1h), sat_sum(reasoning)\n"
                           "FROM temp.owned GROUP BY 1,2,3,4,5");
      now = read_hourly(st);
      st.reset();
      db.exec("DROP TABLE temp.owned");
    }
    HourlyTotals stored;
    {
      SQLite::Statement st(
          db,
          "SELECT session_id,hour,model,tier,route,requests,input,output,cache_read,cw5,cw1h,"
          "reasoning FROM usage_hourly\n"
          "WHERE tool=?1 AND session_id IN (SELECT session_id FROM aff)");
      st.bind(1, tool);
      stored = read_hourly(st);
    }

    std::uint64_t written = 0;
    SQLite::Statement upsert(db, kHourlyUpsert);
    const auto write = [&](const HourlyKey& key, const HourlyCounts& counts) {
      bind_hourly(upsert, tool, key, counts);
      upsert.exec();
      upsert.reset();
      ++written;
    };
    for (const auto& [key, counts] : now) {
      auto it = stored.find(key);
      if (it != stored.end() && it->second == counts) continue;
      write(key, counts);
    }
    for (const auto& [key, counts] : stored) {
      if (now.contains(key) || counts == HourlyCounts{}) continue;
      write(key, HourlyCounts{});
    }

    SQLite::Statement clear(db, "DELETE FROM dirty WHERE tool=?1");
    clear.bind(1, tool);
    clear.exec();
    return written;
  });
}

}  // namespace vigil
