/*
 * Checks that sum_owned_records builds per-quarter-hour and per-hour totals that match SQLite's
 * own GROUP BY with the store's sat_sum, or declines when the rows hold values SQLite might read
 * differently. The fixture seeds sessions `s` and `t` and two temp tables. `record` inserts rows
 * into recs. `sqlite_sums` copies kOwnedRecords, with the tool filled in, into a temp `owned`
 * table and runs a grouping query over it. `lines` renders the pass's own totals in the same
 * pipe-joined form, so the two results compare as plain string vectors.
 */
#include "collector/owned_sums.hpp"

#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include <string>
#include <vector>

#include "collector/store.hpp"
#include "support/store_fixture.hpp"

namespace vigil {
namespace {

class OwnedSums : public test::StoreTest {
 protected:
  OwnedSums() {
    // Each temp table is dropped first so that its CREATE cannot fail if this connection already
    // holds one.
    db().exec("DROP TABLE IF EXISTS temp.aff");
    db().exec("DROP TABLE IF EXISTS temp.alone");
    // aff lists both seeded sessions, `s` and `t`; alone starts empty.
    db().exec("CREATE TEMP TABLE aff AS SELECT 's' AS session_id UNION SELECT 't'");
    db().exec("CREATE TEMP TABLE alone(session_id TEXT PRIMARY KEY)");
    // Both session rows exist before any record, so records of either session have a session to
    // belong to.
    db().exec(
        "INSERT INTO sessions(tool,session_id,started_at) VALUES('amp','s','2026-02-01T09:00:00.000Z'),"
        "('amp','t','2026-02-01T09:05:00.000Z')");
  }

  // A record of session `s` with `ts` and `input` given as SQL expressions.
  void record(const std::string& key, const std::string& ts, const std::string& input,
              const std::string& session = "'s'") {
    // The row is built by string concatenation, so `ts`, `input` and `session` go in verbatim as
    // SQL: NULL, a bare number or quoted text keep their SQLite type. The hour is always 10:00,
    // and output through reasoning are always 2 to 6.
    db().exec(
        "INSERT INTO recs(tool,key,session_id,ts,hour,model,tier,route,input,output,cache_read,cw5,cw1h,"
        "reasoning) VALUES('amp','" +
        key + "'," + session + "," + ts + ",'2026-02-01T10:00:00Z','m','standard','api'," + input +
        ",2,3,4,5,6)");
  }

  // What SQLite's GROUP BY with the store's `sat_sum` gives over the same rows, as "key | counts"
  // lines in key order; none when SQLite fails the statement.
  std::optional<std::vector<std::string>> sqlite_sums(const char* group_by) {
    std::vector<std::string> out;
    try {
      // The table is rebuilt on every call so that it reflects the records of the current case
      // only.
      db().exec("DROP TABLE IF EXISTS temp.owned");
      db().exec(std::string("CREATE TEMP TABLE owned AS ") + owned_records_of_amp());
      SQLite::Statement st(db(), group_by);
      while (st.executeStep()) {
        std::string line;
        // Every column is read as text and followed by '|', which is the same shape `lines`
        // produces.
        for (int i = 0; i < st.getColumnCount(); ++i) line += st.getColumn(i).getString() + "|";
        out.push_back(line);
      }
    } catch (const SQLite::Exception&) {
      // A SQLite failure becomes nullopt; the caller asserts that both queries succeeded.
      return std::nullopt;
    }
    return out;
  }
  static std::string owned_records_of_amp() {
    std::string sql = kOwnedRecords;
    // Each pass searches from the start again; the loop ends because the replacement text contains
    // no "?1".
    for (std::size_t at; (at = sql.find("?1")) != std::string::npos;) sql.replace(at, 2, "'amp'");
    return sql;
  }

  // Field order is session, hour, model, tier, route, requests, then the six token counts,
  // matching the SELECT lists below.
  static std::vector<std::string> lines(const HourlyTotals& totals) {
    std::vector<std::string> out;
    for (const auto& [k, c] : totals) {
      const TokenCounts& t = c.tokens;
      out.push_back(k.session_id + "|" + k.hour + "|" + k.model + "|" + k.tier + "|" + k.route + "|" +
                    std::to_string(c.requests) + "|" + std::to_string(t.input) + "|" +
                    std::to_string(t.output) + "|" + std::to_string(t.cache_read) + "|" +
                    std::to_string(t.cw5) + "|" + std::to_string(t.cw1h) + "|" + std::to_string(t.reasoning) +
                    "|");
    }
    return out;
  }
};

// Minutes are floored to the quarter: '2026-02-01T10:14:59.999Z' gives '2026-02-01T10:' plus
// 14/15*15 = 00, so '2026-02-01T10:00:00Z', while '10:15:00.000Z' gives '10:15:00Z'. Rows without
// a time are left out.
constexpr const char* kByQuarter =
    "SELECT session_id, substr(ts,1,14) || printf('%02d', CAST(substr(ts,15,2) AS INTEGER) / 15 * 15) "
    "|| ':00Z', model, tier, route, COUNT(*), sat_sum(input), sat_sum(output), sat_sum(cache_read), "
    "sat_sum(cw5), sat_sum(cw1h), sat_sum(reasoning) FROM temp.owned WHERE ts IS NOT NULL GROUP BY 1,2,3,4,5";
// Grouping uses the stored hour column, which `record` sets to 10:00 for every row.
constexpr const char* kByHour =
    "SELECT session_id, hour, model, tier, route, COUNT(*), sat_sum(input), sat_sum(output), "
    "sat_sum(cache_read), sat_sum(cw5), sat_sum(cw1h), sat_sum(reasoning) FROM temp.owned GROUP BY 1,2,3,4,5";

// Beside a few ordinary records, each case adds records with the times and counts SQLite might
// read its own way. The pass gives SQLite's sums exactly, or none (and then the caller asks
// SQLite); it gives none only where it must. Sums past 64 bits stay at the limit in both.
TEST_F(OwnedSums, GiveWhatSqliteGivesOrNone) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> records;  // (ts, input) as SQL
    bool summed;
  };
  // This is INT64 max. "largest sum" stays just below the limit once 10 is added, while "sum over
  // 64 bits" plus record a at 10:05 overflows both the quarter and the hour, so sat_sum must
  // clamp.
  const std::string max = "9223372036854775807";
  const std::vector<Case> cases = {
      {"quarter bounds",
       {{"'2026-02-01T10:00:00.000Z'", "1"},
        {"'2026-02-01T10:14:59.999Z'", "2"},
        {"'2026-02-01T10:15:00.000Z'", "3"},
        {"'2026-02-01T10:59:59.999Z'", "4"}},
       true},
      {"no time", {{"NULL", "7"}}, true},
      {"another shape of time", {{"'2026-02-01T10:31+01:00'", "7"}, {"'2026-02-01 10:45:00'", "8"}}, true},
      {"largest sum", {{"'2026-02-01T10:00:00.000Z'", max + "-1000"}}, true},
      {"minute not digits", {{"'2026-02-01T10:4x:00.000Z'", "7"}}, false},
      {"short time", {{"'2026-02-01T10:4'", "7"}}, false},
      {"time not ASCII", {{"'2026-02-0\xc3\xa9T10:45:00.000Z'", "7"}}, false},
      {"time a number", {{"20260201", "7"}}, false},
      {"count NULL", {{"'2026-02-01T10:00:00.000Z'", "NULL"}}, false},
      {"count negative", {{"'2026-02-01T10:00:00.000Z'", "-5"}}, false},
      {"count a fraction", {{"'2026-02-01T10:00:00.000Z'", "1.5"}}, false},
      {"count text", {{"'2026-02-01T10:00:00.000Z'", "'many'"}}, false},
      {"sum over 64 bits", {{"'2026-02-01T10:00:00.000Z'", max}}, true},
      {"sums over 64 bits in a quarter and an hour",
       {{"'2026-02-01T10:06:00.000Z'", max},
        {"'2026-02-01T10:07:00.000Z'", max},
        {"'2026-02-01T10:50:00.000Z'", max}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty recs table, so rows from earlier cases cannot join its
    // groups.
    db().exec("DELETE FROM recs");
    // a and b fall in different quarters (10:00 and 10:15) of session s, and c is in session t, so
    // every case produces several groups.
    record("a", "'2026-02-01T10:05:00.000Z'", "10");
    record("b", "'2026-02-01T10:20:00.000Z'", "20");
    record("c", "'2026-02-01T10:07:00.000Z'", "30", "'t'");
    int n = 0;
    for (const auto& [ts, input] : c.records) record("x" + std::to_string(n++), ts, input);

    // The outer result fails only on a store error; the inner optional is empty when the pass
    // declines to sum.
    auto sums = sum_owned_records(db(), "amp");
    ASSERT_TRUE(sums) << sums.error().message;
    EXPECT_EQ(sums->has_value(), c.summed);
    // A declined case has already been checked against `summed`; there is nothing to compare.
    if (!*sums) continue;
    const auto quarters = sqlite_sums(kByQuarter);
    const auto hours = sqlite_sums(kByHour);
    ASSERT_TRUE(quarters && hours);
    EXPECT_EQ(lines((*sums)->quarters), *quarters);
    EXPECT_EQ(lines((*sums)->hours), *hours);
  }
}

}  // namespace
}  // namespace vigil
