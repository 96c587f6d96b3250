/*
 * Tests for turning the insights store into the in-memory data the views read, and for the helpers
 * that query that data. Each test fills an InsightsStore through its session, quarter and raw exec
 * calls, then calls load() once and checks the LocalData it returns. The checks cover the
 * interning pool that rows point into, how session rows become metadata, which broken rows are
 * dropped, that every row is read whatever its rowid, and that time texts parse as the general RFC
 * 3339 parser parses them. They also cover failing the whole read on any error, the range, tool
 * and project filter, grouping sessions under a root, project inheritance, per-tool-and-model
 * price memoisation and the rounding of shown costs.
 */
#include "collector/insights/input.hpp"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "collector/insights/prices.hpp"
#include "collector/store.hpp"
#include "insights_store_fixture.hpp"

namespace vigil {
namespace {

using test::InsightsStore;
using test::ms;

// Looks a session up by tool and id with at(), so a missing session throws and fails the test
// instead of yielding a default SessionMeta.
const SessionMeta& meta(const LocalData& d, const std::string& tool, const std::string& id) {
  return d.sessions.at(SessionKey{tool, id});
}

// Rows refer to the pool's texts by address, so each distinct text is kept once and stays where
// it is while the pool grows its table and its chunks, and when the pool moves.
TEST(TextPoolTest, KeepsEachTextOnceAtAnAddressThatStaysPut) {
  // The empty text, one text far longer than the rest and five thousand short ids, so the pool has
  // to grow many times while earlier views must stay valid.
  std::vector<std::string> texts = {"", std::string(70'000, 'x'), "claude_code"};
  for (int i = 0; i < 5'000; ++i) texts.push_back("session-" + std::to_string(i));
  TextPool pool;
  // An empty pool finds nothing, not even the empty text.
  EXPECT_EQ(pool.find(""), std::nullopt);
  EXPECT_EQ(pool.find("claude_code"), std::nullopt);
  std::vector<std::string_view> kept;
  for (const auto& text : texts) kept.push_back(pool.add(text));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(kept[i], texts[i]);
    // Adding a text a second time must hand back the very same bytes, compared by address, which
    // is what keeps each distinct text stored once.
    EXPECT_EQ(pool.add(texts[i]).data(), kept[i].data()) << texts[i];
  }
  // After the move, the views taken from the old pool must still point at the texts the new pool
  // finds.
  TextPool moved = std::move(pool);
  EXPECT_EQ(moved.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto found = moved.find(texts[i]);
    ASSERT_TRUE(found) << texts[i];
    EXPECT_EQ(found->data(), kept[i].data()) << texts[i];
  }
  // Ids run only up to session-4999, and "session-" is a prefix of stored texts without being one
  // itself, so find must match whole texts only.
  EXPECT_EQ(moved.find("session-5000"), std::nullopt);
  EXPECT_EQ(moved.find("session-"), std::nullopt);
}

TEST(InsightInput, SessionRowsBecomeMetaAsTheViewsNeedThem) {
  struct Case {
    std::string name, cwd, git_branch, branch, parent, started;
    std::optional<std::string> project, want_branch, want_parent;
    std::optional<std::int64_t> want_started;
  };
  // The name wins over the cwd ('vigil'); otherwise the cwd's last part is used, with backslashes
  // as separators and a trailing slash or '.' skipped, while roots, drives, '..' and a bare share
  // give no project. A non-NULL git_branch wins over branch even when empty, and an empty value
  // means none. An empty parent means none, a +02:00 start becomes UTC, and 'yesterday' gives no
  // start.
  const std::vector<Case> cases = {
      {"'vigil'", "'/home/me/other'", "NULL", "NULL", "NULL", "NULL", "vigil", {}, {}, {}},
      {"''",
       "'C:\\Users\\me\\shop'",
       "NULL",
       "'dev'",
       "''",
       "'2026-03-01T10:00:00Z'",
       "shop",
       "dev",
       {},
       ms("2026-03-01T10:00:00Z")},
      {"NULL", "'/home/me/api/'", "'feat'", "'dev'", "'root'", "'2026-03-01T12:00:00.250+02:00'", "api",
       "feat", "root", ms("2026-03-01T10:00:00.250Z")},
      {"NULL", "'C:\\'", "''", "'dev'", "NULL", "'yesterday'", {}, {}, {}, {}},
      {"NULL", "'C:'", "NULL", "''", "NULL", "NULL", {}, {}, {}, {}},
      {"NULL", "'/home/me/..'", "NULL", "NULL", "NULL", "NULL", {}, {}, {}, {}},
      {"NULL", "'/'", "NULL", "NULL", "NULL", "NULL", {}, {}, {}, {}},
      {"NULL", "'\\\\server\\share'", "NULL", "NULL", "NULL", "NULL", {}, {}, {}, {}},
      {"NULL", "'D:\\work\\app\\.'", "NULL", "NULL", "NULL", "NULL", "app", {}, {}, {}},
  };
  InsightsStore store;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // Fields go in as SQL literal texts, hence the quotes and "NULL"; argument order here is
    // start, last activity, name, cwd, parent, git branch, branch.
    store.session("claude_code", "s" + std::to_string(i), c.started, "NULL", c.name, c.cwd, c.parent,
                  c.git_branch, c.branch);
  }
  const auto data = store.load();
  ASSERT_EQ(data.sessions.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& m = meta(data, "claude_code", "s" + std::to_string(i));
    EXPECT_EQ(m.project, cases[i].project);
    EXPECT_EQ(m.branch, cases[i].want_branch);
    EXPECT_EQ(m.parent_session_id, cases[i].want_parent);
    EXPECT_EQ(m.started_at, cases[i].want_started);
  }
}

TEST(InsightInput, UnreadableRowsAreSkippedAndTheRestKept) {
  InsightsStore store;
  // A complete row whose figures line up with the QuarterRow expected below, so every column is
  // shown to be read into the right field.
  store.quarter("codex", "a", "2026-03-01T10:15:00Z", "gpt-5", 2, 100, 10, 5, 0, 0, 7);
  // Only the first of these rows is readable: its NULL model and NULL requests read as "" and 0.
  // Every other row has one column of the wrong kind (a NULL or unparsable quarter, a blob tool,
  // an id cast from raw bytes, a text or real count) and is dropped on its own.
  store.exec(
      "INSERT INTO usage_q(tool,session_id,q,model,tier,route,requests,input) VALUES"
      "('codex','null-model','2026-03-01T10:30:00Z',NULL,'standard','',NULL,3),"
      "('codex','null-q',NULL,'m','a','',1,1),"
      "('codex','bad-q','soon','m','b','',1,1),"
      "(X'6162','blob-tool','2026-03-01T10:30:00Z','m','c','',1,1),"
      "('codex',CAST(X'C328' AS TEXT),'2026-03-01T10:30:00Z','m','d','',1,1),"
      "('codex','text-count','2026-03-01T10:30:00Z','m','e','','many',1),"
      "('codex','real-count','2026-03-01T10:30:00Z','m','f','',1.5,1)");
  // A tool with sessions but no usage still shows up in tools, while the amp sessions below are
  // unreadable and leave amp out.
  store.session("gemini_cli", "only-session");
  // A blob start and a cwd cast from raw bytes each make their session unreadable, so only the
  // gemini_cli session is kept.
  store.exec("INSERT INTO sessions(tool,session_id,started_at) VALUES('amp','blob-start',X'3132')");
  store.exec("INSERT INTO sessions(tool,session_id,cwd) VALUES('amp','bad-cwd',CAST(X'FF' AS TEXT))");

  const auto data = store.load();
  ASSERT_EQ(data.rows.size(), 2u);
  // The test does not fix the order of rows, so the two are told apart by session id.
  const auto& a = data.rows[0].session_id == "a" ? data.rows[0] : data.rows[1];
  const auto& n = data.rows[0].session_id == "a" ? data.rows[1] : data.rows[0];
  EXPECT_EQ(a, (QuarterRow{"codex", "a", "gpt-5", ms("2026-03-01T10:15:00Z"), 2, 100, 10, 5, 0, 0, 7}));
  EXPECT_EQ(n.model, "");
  EXPECT_EQ(n.requests, 0);
  EXPECT_EQ(n.tokens.input, 3);
  EXPECT_EQ(data.sessions.size(), 1u);
  EXPECT_EQ(data.tools, (std::vector<std::string>{"codex", "gemini_cli"}));
}

// Room for the rows is made from the largest row id, which rewritten rows drive far above the
// number of rows: every row is still read, and the room stays bounded by the file's size.
TEST(InsightInput, RowIdsFarFromTheRowCountStillReadEveryRow) {
  InsightsStore store;
  store.quarter("codex", "a", "2026-03-01T10:15:00Z", "gpt-5", 1, 10);
  // One rowid is the largest signed 64-bit value and one is negative, so a table sized from the
  // row count alone would miss them.
  store.exec(
      "INSERT INTO usage_q(rowid,tool,session_id,q,model,tier,route,requests,input) VALUES"
      "(9223372036854775807,'codex','b','2026-03-01T10:30:00Z','gpt-5','standard','',1,20),"
      "(-7,'codex','c','2026-03-01T10:45:00Z','gpt-5','standard','',1,30)");
  // The sessions table gets the same extreme rowid, so sessions are read by the same rule as usage
  // rows.
  store.exec("INSERT INTO sessions(rowid,tool,session_id) VALUES(9223372036854775807,'codex','b')");
  store.session("codex", "a");

  const auto data = store.load();
  std::int64_t input = 0;
  for (const auto& r : data.rows) input += r.tokens.input;
  EXPECT_EQ(data.rows.size(), 3u);
  // 10 from a, 20 from b and 30 from c: 60 only if all three rows were read.
  EXPECT_EQ(input, 60);
  EXPECT_EQ(data.sessions.size(), 2u);
}

// Quarter keys and session times, in the store's own UTC form or any other, read as the general
// parser reads them.
TEST(InsightInput, StoredTimesReadAsTheGeneralParserReadsThem) {
  // Canonical UTC keys mixed with near misses: a leap second, 29 February in a non-leap year, hour
  // 24, short fields, stray letters and trailing text, plus dates near 1677 and 2262, the ends of
  // what a signed 64-bit nanosecond count holds.
  const std::vector<std::string> texts = {
      "2026-03-01T10:15:00Z",
      "2026-03-01T10:15:00.250Z",
      "2026-03-01T10:15:00.2Z",
      "2026-03-01T10:15:00.123456789123Z",
      "2024-02-29T23:59:59.999Z",
      "2026-03-01t10:15:00z",
      "2026-03-01 10:15:00Z",
      "2026-03-01T10:15:00+02:00",
      "2026-03-01T10:15:60Z",
      "1969-12-31T23:45:00.5Z",
      "2300-01-01T00:00:00Z",
      "2026-02-29T10:15:00Z",
      "2026-03-01T24:00:00Z",
      "2026-03-01T10:60:00Z",
      "2026-03-01T10:15:00.Z",
      "2026-3-01T10:15:00Z",
      "2026-03-01T10:15:0xZ",
      "2026-03-01T10:15:00.25xZ",
      "2026-03-01T10:15:00ZZ",
      "",
      // Keys sharing the previous key's date, read in this order.
      "2026-03-01T10:45:00Z",
      "2026-03-01T10:59:60Z",
      "2026-03-01T10:5a:00Z",
      "2026-03-01T10:45:00z",
      "2026-03-01T10:45:00Z ",
      "2026-03-01T10:61:00Z",
      "2026-03-01T10:45:0-Z",
      "2026-03-01T10-45:00Z",
      "2262-04-11T23:47:16Z",
      "2262-04-11T23:59:59Z",
      "1677-09-21T00:12:44Z",
      "1677-09-21T00:00:00Z",
      "2261-12-31T23:00:00Z",
      "2261-12-31T23:59:60Z",
      "2026-03-02T00:00:00Z",
      "2026-03-02T23:59:59Z",
      "2026-03-02T24:00:00Z",
      "2026-03-02t01:00:00Z",
      "2026-03-02 01:00:00Z",
      "2026-03-02T1:00:00ZZ",
      "2026-03-02X01:00:00Z",
      // Times with fractions behind a time of the same date, as session times come.
      "2026-03-03T08:00:00.500Z",
      "2026-03-03T08:00:01.5Z",
      "2026-03-03T08:00:01.123456789Z",
      "2026-03-03T08:00:01.1234567891234Z",
      "2026-03-03T23:59:60.999Z",
      "2026-03-03T08:00:01.Z",
      "2026-03-03T08:00:01.12aZ",
      "2026-03-03T08:00:01.5z",
      "2026-03-03T08:00:01.5",
      "2026-03-03T08:00:01X",
      "2026-03-03T08:00:01.5X",
      "2026-03-03T08:00:01,5Z",
      "2026-03-03T08:00:01.5+00:00",
      "1969-12-31T23:45:00.5Z",
      "1969-12-31T23:59:59.999Z",
      "1969-12-31T00:00:00.001Z",
      "1970-01-01T00:00:00.001Z",
      "1970-01-01T23:59:59.999Z",
  };
  InsightsStore store;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string id = "s" + std::to_string(i);
    // Each text serves both as a quarter key and as a session start under one id, so both read
    // paths face the same inputs.
    store.quarter("codex", id, texts[i], "m", 1, 1);
    store.session("codex", id, "'" + texts[i] + "'");
  }
  const auto data = store.load();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    const std::string id = "s" + std::to_string(i);
    std::optional<std::int64_t> want;
    // The expected value comes from parse_rfc3339 itself; where it rejects a text, neither a row
    // nor a start time may appear.
    if (const auto t = parse_rfc3339(texts[i])) want = to_unix_ms(*t);
    const auto row = std::find_if(data.rows.begin(), data.rows.end(),
                                  [&](const QuarterRow& r) { return r.session_id == id; });
    // A rejected quarter key drops its row, so a row that is absent is compared as nullopt.
    EXPECT_EQ(row == data.rows.end() ? std::nullopt : std::optional<std::int64_t>(row->q), want);
    EXPECT_EQ(meta(data, "codex", id).started_at, want);
  }
}

// The reading must fail whole: a table cut short would make every figure look complete.
TEST(InsightInput, AnyReadFailureIsTheReadErrorNeverPartialData) {
  // The subtraction yields the smallest 64-bit integer only while the query runs, and SQLite's abs
  // fails on it with an integer-overflow error, so the failure comes in the middle of a read,
  // after earlier rows have already come back.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"missing usage_q",
       "CREATE TABLE sessions(tool,session_id,started_at,last_activity_at,name,cwd,"
       "git_branch,branch,parent_session_id)"},
      {"error on the third usage row",
       "CREATE TABLE sessions(tool,session_id,started_at,last_activity_at,name,cwd,git_branch,branch,"
       "parent_session_id);"
       "CREATE TABLE base(n INTEGER);"
       "INSERT INTO base VALUES (1),(2),(3),(4);"
       "CREATE VIEW usage_q AS SELECT 'codex' AS tool, 's'||n AS session_id, '2026-03-01T10:00:00Z' AS q,"
       " 'm' AS model, 'standard' AS tier, '' AS route,"
       " CASE WHEN n=3 THEN abs(-9223372036854775807 - (n>0)) ELSE 1 END AS requests,"
       " 1 AS input, 0 AS output, 0 AS cache_read, 0 AS cw5, 0 AS cw1h, 0 AS reasoning FROM base"},
      {"error on the second session row",
       "CREATE TABLE usage_q(tool,session_id,q,model,tier,route,requests,input,output,cache_read,cw5,cw1h,"
       "reasoning);"
       "CREATE TABLE base(n INTEGER);"
       "INSERT INTO base VALUES (1),(2),(3);"
       "CREATE VIEW sessions AS SELECT 'codex' AS tool, 's'||n AS session_id,"
       " CASE WHEN n=2 THEN abs(-9223372036854775807 - (n>0)) END AS started_at, NULL AS last_activity_at,"
       " NULL AS name, NULL AS cwd, NULL AS git_branch, NULL AS branch, NULL AS parent_session_id FROM base"},
  };
  for (const auto& [label, schema] : cases) {
    SCOPED_TRACE(label);
    // Each case gets a fresh folder; the database is written in its own scope so it is closed
    // before the read-only open below.
    test::TempDir dir;
    {
      SQLite::Database db((dir / std::string(kStoreFileName)).string(),
                          SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      db.exec(schema);
    }
    // Opening must succeed, so the failure checked below comes from read_local_data and not from
    // the open.
    auto ro = open_store_readonly(dir.path());
    ASSERT_TRUE(ro);
    const auto data = read_local_data(**ro);
    ASSERT_FALSE(data);
    // Whichever step fails, the error carries the same fixed kStoreReadError message.
    EXPECT_EQ(data.error().message, kStoreReadError);
  }
}

TEST(InsightInput, RowMatchesTestsToolQuarterOverlapAndProject) {
  InsightsStore store;
  store.session("claude_code", "root", "NULL", "NULL", "'shop'");
  store.session("claude_code", "sub", "NULL", "NULL", "'own'", "NULL", "'root'");
  store.session("claude_code", "loose");
  const auto data = store.load();
  const std::int64_t from = ms("2026-03-02T00:00:00Z"), to = ms("2026-03-09T00:00:00Z");
  struct Case {
    std::string tool, session;
    std::int64_t q;
    std::optional<std::string> filter_tool, filter_project;
    bool want;
  };
  // A quarter covers [q, q + kQuarterMs), so it overlaps the range when it ends after from and
  // starts before to: from - kQuarterMs + 1 ends 1 ms inside, from - kQuarterMs ends exactly at
  // from and misses. A sub-agent is filtered by its root's project 'shop', not its own 'own'.
  const std::vector<Case> cases = {
      {"claude_code", "root", from - kQuarterMs + 1, {}, {}, true},
      {"claude_code", "root", from - kQuarterMs, {}, {}, false},
      {"claude_code", "root", to - 1, {}, {}, true},
      {"claude_code", "root", to, {}, {}, false},
      {"claude_code", "root", from, "claude_code", {}, true},
      {"claude_code", "root", from, "codex", {}, false},
      {"claude_code", "sub", from, {}, "shop", true},
      {"claude_code", "sub", from, {}, "own", false},
      {"claude_code", "loose", from, {}, "shop", false},
      {"claude_code", "absent", from, {}, "shop", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.session + " " + std::to_string(c.q - from));
    // Only tool, session, model and quarter matter here; the counts keep their defaults.
    const QuarterRow row{c.tool, c.session, "m", c.q};
    EXPECT_EQ(row_matches(data, row, Filter{c.filter_tool, from, to, c.filter_project}), c.want);
  }
}

// Every session is in exactly one group: its root is the session without a parent of its own
// (no row, no parent, or itself) that its links reach within eight links; a session whose links
// reach none that soon (a deeper chain, a loop) is a group of its own, never a member of another
// group and a root of its own at once.
TEST(InsightInput, EachSessionIsInExactlyOneGroup) {
  InsightsStore store;
  store.session("codex", "a", "NULL", "NULL", "NULL", "NULL", "'b'");
  store.session("codex", "b", "NULL", "NULL", "NULL", "NULL", "'a'");
  store.session("codex", "x", "NULL", "NULL", "NULL", "NULL", "'y'");
  store.session("codex", "y", "NULL", "NULL", "NULL", "NULL", "'z'");
  store.session("codex", "z", "NULL", "NULL", "NULL", "NULL", "'x'");
  store.session("codex", "hangs-on-loop", "NULL", "NULL", "NULL", "NULL", "'a'");
  store.session("codex", "self", "NULL", "NULL", "NULL", "NULL", "'self'");
  // c0 heads a chain of fourteen: c1's parent is c0, and so on up to c13.
  store.session("codex", "c0");
  for (int i = 1; i < 14; ++i) {
    store.session("codex", "c" + std::to_string(i), "NULL", "NULL", "NULL", "NULL",
                  "'c" + std::to_string(i - 1) + "'");
  }
  store.session("codex", "child", "NULL", "NULL", "NULL", "NULL", "'parent-without-row'");
  const auto data = store.load();
  struct Case {
    std::string tool, id, root;
  };
  // c8 is eight links below c0 and joins it, c9 is nine and stands alone. Members of loops, and
  // sessions hanging on a loop, are their own roots. A parent with no row of its own is still a
  // root, an unknown id is its own root, and the tool is part of the key, so claude_code/a is
  // separate from codex/a.
  const std::vector<Case> cases = {
      {"codex", "c0", "c0"},
      {"codex", "c1", "c0"},
      {"codex", "c8", "c0"},  // eight links up
      {"codex", "c9", "c9"},  // nine: too deep for c0's group, and in no other
      {"codex", "c10", "c10"},
      {"codex", "c13", "c13"},
      {"codex", "a", "a"},  // loops reach no root
      {"codex", "b", "b"},
      {"codex", "x", "x"},
      {"codex", "y", "y"},
      {"codex", "z", "z"},
      {"codex", "hangs-on-loop", "hangs-on-loop"},
      {"codex", "self", "self"},
      {"codex", "child", "parent-without-row"},
      {"codex", "parent-without-row", "parent-without-row"},
      {"codex", "unknown", "unknown"},
      {"claude_code", "a", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + "/" + c.id);
    EXPECT_EQ(find_session_info(data, c.tool, c.id), c.root);
  }
  // A root is its own root, so no session is both a member and the head of a group.
  for (const auto& [key, m] : data.sessions) {
    const auto root = find_session_info(data, key.tool, key.session_id);
    EXPECT_EQ(find_session_info(data, key.tool, root), root) << key.session_id;
  }
}

// sub takes its root's 'shop' over its own 'helper'; sub2's root has no project, so sub2 falls
// back to its own cwd, whose last part is 'tool'.
TEST(InsightInput, SubAgentBelongsToItsRootsProjectWhenTheRootHasOne) {
  InsightsStore store;
  store.session("claude_code", "root", "NULL", "NULL", "'shop'");
  store.session("claude_code", "sub", "NULL", "NULL", "'helper'", "NULL", "'root'");
  store.session("claude_code", "bare-root");
  store.session("claude_code", "sub2", "NULL", "NULL", "NULL", "'/src/tool'", "'bare-root'");
  const auto data = store.load();
  EXPECT_EQ(session_project(data, "claude_code", "sub"), "shop");
  EXPECT_EQ(session_project(data, "claude_code", "sub2"), "tool");
  EXPECT_EQ(session_project(data, "claude_code", "bare-root"), std::nullopt);
  EXPECT_EQ(session_project(data, "claude_code", "absent"), std::nullopt);
}

TEST(InsightInput, RowCostIsMemoisedPerToolAndModel) {
  const auto prices = bundled_price_list();
  PriceCache cache(prices);
  struct Case {
    std::string tool, model;
    std::int64_t input, cw5, cw1h;
    std::optional<double> want;
  };
  // Opus gives 0.015 for 1000 input and 1000 one-hour cache writes. A model with no price gives
  // nullopt even at zero tokens. One cache-write token on gpt-5 makes the whole row unpriced.
  const std::vector<Case> cases = {
      {"claude_code", "claude-opus-4-5", 1000, 0, 1000, 0.015},
      {"claude_code", "claude-opus-4-5", 0, 0, 0, 0.0},
      {"claude_code", "mystery-model", 1, 0, 0, std::nullopt},
      {"claude_code", "mystery-model", 0, 0, 0, std::nullopt},
      {"codex", "gpt-5", 1000, 0, 0, 0.00125},
      {"codex", "gpt-5", 1000, 1, 0, std::nullopt},
      {"opencode", "qwen3-coder", 0, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + "/" + c.model);
    // The fields in order are tool, session, model, quarter, requests, input, output, cache read,
    // five-minute and one-hour cache writes, and reasoning.
    const QuarterRow row{c.tool, "s", c.model, 0, 1, c.input, 0, 0, c.cw5, c.cw1h, 0};
    const auto cost = add_usage(cache, row);
    ASSERT_EQ(cost.has_value(), c.want.has_value());
    if (c.want) {
      EXPECT_DOUBLE_EQ(*cost, *c.want);
    }
  }
  // Seven rows but four distinct tool and model pairs: repeats, unpriced ones included, are served
  // from the cache.
  EXPECT_EQ(cache.lookups(), 4u);
}

TEST(InsightInput, ShownCostRoundsToSixDecimalsUnlessOnlyUnpricedTokens) {
  struct Case {
    double cost;
    bool priced, has_unpriced;
    std::optional<double> want;
  };
  // 0.1234564 rounds down and 0.1234566 up to six places; a zero cost with no priced tokens is 0.0
  // unless unpriced tokens exist, which gives nullopt.
  for (const auto& c : std::vector<Case>{{0.1234564, true, false, 0.123456},
                                         {0.1234566, true, true, 0.123457},
                                         {0, false, false, 0.0},
                                         {0, false, true, std::nullopt}}) {
    // Doubles are compared exactly, so the rounding must land on the same double as the literal.
    EXPECT_EQ(shown_cost(c.cost, c.priced, c.has_unpriced), c.want) << c.cost;
  }
}

}  // namespace
}  // namespace vigil
