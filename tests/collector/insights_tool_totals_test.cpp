// The sync side's small statistics over a real store: per-tool totals since the local midnight and
// over seven days, the recent sessions, the sessions of given accounts, and the scan step that
// pairs with them.
#include "collector/insights/tool_totals.hpp"

#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "insights_store_fixture.hpp"
#include "support/store_fixture.hpp"

namespace vigil {
namespace {

using test::ms;

class ToolTotalsTest : public test::StoreTest {
 protected:
  void exec(const std::string& sql) { db().exec(sql); }
  // A usage row whose tokens are `input` alone: cache reads and reasoning never count.
  void quarter(const std::string& tool, const std::string& id, const std::string& q, int input,
               int cache_read = 0, const std::string& model = "m") {
    exec(
        "INSERT INTO usage_q(tool,session_id,q,model,tier,route,requests,input,output,cache_read,cw5,cw1h,"
        "reasoning) VALUES('" +
        tool + "','" + id + "','" + q + "','" + model + "','standard','',1," + std::to_string(input) + ",0," +
        std::to_string(cache_read) + ",0,0,50)");
  }

  // Overwrites the pages of the tables and their indexes on disk and opens the store again, so
  // that reading their rows fails.
  void ruin_pages_of(const std::vector<std::string>& tables) {
    const auto file = dir_ / "collector.sqlite";
    std::vector<std::int64_t> pages;
    const std::int64_t page_size = db().execAndGet("PRAGMA page_size").getInt64();
    for (const auto& table : tables) {
      SQLite::Statement q(db(), "SELECT rootpage FROM sqlite_master WHERE tbl_name=?1 AND rootpage > 0");
      q.bind(1, table);
      while (q.executeStep()) pages.push_back(q.getColumn(0).getInt64());
    }
    collector_ = Collector{};
    {
      std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
      const std::string ruin(static_cast<std::size_t>(page_size), '\xff');
      for (const auto page : pages) {
        bytes.seekp((page - 1) * page_size);
        bytes.write(ruin.data(), static_cast<std::streamsize>(ruin.size()));
      }
    }
    CollectorConfig config;
    config.data_dir = dir_.path();
    config.roots = ToolRoots{};
    collector_ = std::move(open_store(config).value());
  }

  const LocalZone berlin_ = LocalZone::named("Europe/Berlin").value();
  const Clock now_ = [] { return from_unix_ms(ms("2024-06-05T10:00:00Z")); };  // local midnight: 22:00Z
};

TEST_F(ToolTotalsTest, AnEmptyStoreGivesThirteenZeroEntriesInToolOrder) {
  const auto totals = local_tool_totals(collector_, berlin_, now_);
  ASSERT_EQ(totals.size(), kAllTools.size());
  for (std::size_t i = 0; i < totals.size(); ++i) {
    EXPECT_EQ(totals[i], ToolTotals{.tool = kAllTools[i]});
  }
}

TEST_F(ToolTotalsTest, TodayStartsAtTheLocalMidnightAndTheWeekIsSevenTimes24Hours) {
  quarter("claude_code", "first-quarter", "2024-06-04T22:00:00Z", 10);  // 00:00 local: today
  quarter("claude_code", "before-midnight", "2024-06-04T21:45:00Z", 20);
  quarter("claude_code", "thirty-hours", "2024-06-04T04:00:00Z", 30);
  quarter("claude_code", "cache-only", "2024-06-05T09:00:00Z", 0, 500);  // no tokens, still a session
  quarter("claude_code", "eight-days", "2024-05-28T10:00:00Z", 40);
  quarter("codex", "c", "2024-05-29T10:00:00Z", 5);  // exactly seven days back: counted
  // Stamped by a clock set ahead: not yet today, nor in the week up to now, as on every screen.
  quarter("codex", "ahead", "2024-06-05T15:00:00Z", 70);
  quarter("codex", "now", "2024-06-05T10:00:00Z", 80);
  quarter("mystery_tool", "x", "2024-06-05T09:00:00Z", 99);
  const auto totals = local_tool_totals(collector_, berlin_, now_);
  ASSERT_EQ(totals.size(), 13u);
  EXPECT_EQ(totals[0], (ToolTotals{Tool::claude_code, 2, 10, 4, 60}));
  EXPECT_EQ(totals[1], (ToolTotals{Tool::codex, 0, 0, 1, 5}));
  for (std::size_t i = 2; i < totals.size(); ++i) EXPECT_EQ(totals[i], ToolTotals{.tool = kAllTools[i]});
}

// The groups most recently active, by the latest activity of any of their sessions, with their
// tokens and main model over all their sessions' usage.
TEST_F(ToolTotalsTest, RecentSessionsAreTheFiftyLatestGroups) {
  // s0 to s59, one minute apart; every other one without a project.
  for (int i = 0; i < 60; ++i) {
    const std::string minute = (i < 10 ? "0" : "") + std::to_string(i);
    exec("INSERT INTO sessions(tool,session_id,last_activity_at,name) VALUES('claude_code','s" +
         std::to_string(i) + "','2024-06-01T00:" + minute + ":00Z'," + (i % 2 ? "'p'" : "NULL") + ")");
  }
  // s0's sub-agent was active after s30: the group is filed there, not at s0's own last minute.
  exec(
      "INSERT INTO sessions(tool,session_id,last_activity_at,is_subagent,parent_session_id) "
      "VALUES('claude_code','sub','2024-06-01T00:30:30Z',1,'s0')");
  exec("INSERT INTO sessions(tool,session_id) VALUES('claude_code','never')");
  quarter("claude_code", "s59", "2024-06-01T00:45:00Z", 10, 0, "small");
  quarter("claude_code", "s59", "2024-06-01T00:45:00Z", 30, 0, "big");
  quarter("claude_code", "sub", "2024-06-01T00:30:00Z", 5, 0, "tiny");
  const auto recent = recent_sessions_query(collector_).value();
  ASSERT_EQ(recent.size(), 50u);
  EXPECT_EQ(recent[0], (RecentSession{Tool::claude_code, "p", "big", 40, "2024-06-01T00:59:00Z"}));
  EXPECT_EQ(recent[29],
            (RecentSession{Tool::claude_code, "(no project)", "tiny", 5, "2024-06-01T00:30:30Z"}));
  for (std::size_t i = 1; i < recent.size(); ++i) {
    EXPECT_GE(recent[i - 1].last_activity_at, recent[i].last_activity_at);
    if (i != 29) {
      EXPECT_EQ(recent[i].model, "");
      EXPECT_EQ(recent[i].tokens, 0);
    }
  }
  EXPECT_EQ(recent[1].project, "(no project)");
  EXPECT_EQ(recent.back().last_activity_at, "2024-06-01T00:11:00Z");
}

// A sub-agent is part of its group, as the session list and the overview show it: the per-tool
// counts count the group once, and a recent group carries its sub-agents' tokens. Sessions in a
// loop and sessions more than eight links below a root reach no root and are groups of their own.
TEST_F(ToolTotalsTest, SubAgentsCountAsPartOfTheirGroup) {
  exec(
      "INSERT INTO sessions(tool,session_id,last_activity_at,name,is_subagent,parent_session_id) VALUES"
      "('claude_code','root','2024-06-05T09:30:00Z','p',0,NULL),"
      "('claude_code','root-a',NULL,NULL,1,'root'),"
      "('claude_code','root-a-b',NULL,NULL,1,'root-a'),"  // a sub-agent's own sub-agent
      "('claude_code','orphan-1',NULL,NULL,1,'gone'),"    // both of a root the store lacks
      "('claude_code','orphan-2',NULL,NULL,1,'gone'),"
      "('claude_code','loop-x','2024-06-05T08:00:00Z','q',0,'loop-y'),"
      "('claude_code','loop-y',NULL,NULL,1,'loop-x'),"
      "('claude_code','blank',NULL,NULL,0,'')");
  for (const char* id : {"root", "root-a", "root-a-b", "orphan-1", "orphan-2", "loop-x", "loop-y", "blank"}) {
    quarter("claude_code", id, "2024-06-05T09:00:00Z", 1);
  }
  // A chain of fourteen: c0's group holds c1 to c8; c9 to c13 are one group each.
  for (int i = 0; i < 14; ++i) {
    exec("INSERT INTO sessions(tool,session_id,parent_session_id) VALUES('codex','c" + std::to_string(i) +
         "'," + (i == 0 ? std::string("NULL") : "'c" + std::to_string(i - 1) + "'") + ")");
    quarter("codex", "c" + std::to_string(i), "2024-06-05T09:00:00Z", 1);
  }
  const auto totals = local_tool_totals(collector_, berlin_, now_);
  // root, gone and blank, and the two ends of the loop.
  EXPECT_EQ(totals[0], (ToolTotals{Tool::claude_code, 5, 8, 5, 8}));
  EXPECT_EQ(totals[1], (ToolTotals{Tool::codex, 6, 14, 6, 14}));

  quarter("claude_code", "root", "2024-06-05T08:00:00Z", 10, 0, "small");
  quarter("claude_code", "root-a", "2024-06-05T08:00:00Z", 15, 0, "big");
  quarter("claude_code", "root-a-b", "2024-06-05T08:00:00Z", 15, 0, "big");
  const auto recent = recent_sessions_query(collector_).value();
  // Usage without a stored last activity ends with its last quarter.
  const std::string quarter_end = "2024-06-05T09:15:00.000Z";
  EXPECT_EQ(recent, (std::vector<RecentSession>{
                        {Tool::claude_code, "p", "big", 43, "2024-06-05T09:30:00Z"},
                        {Tool::claude_code, "(no project)", "m", 1, quarter_end},  // blank
                        {Tool::claude_code, "(no project)", "m", 2, quarter_end},  // gone
                        {Tool::claude_code, "(no project)", "m", 1, quarter_end},  // loop-y
                        {Tool::codex, "(no project)", "m", 9, quarter_end},        // c0 to c8
                        {Tool::codex, "(no project)", "m", 1, quarter_end},        // c10
                        {Tool::codex, "(no project)", "m", 1, quarter_end},
                        {Tool::codex, "(no project)", "m", 1, quarter_end},
                        {Tool::codex, "(no project)", "m", 1, quarter_end},
                        {Tool::codex, "(no project)", "m", 1, quarter_end},  // c9
                        {Tool::claude_code, "q", "m", 1, "2024-06-05T08:00:00Z"},
                    }));
}

TEST_F(ToolTotalsTest, SessionsOfTheGivenAccountsOfOneTool) {
  exec(
      "INSERT INTO sessions(tool,session_id,account_ref) VALUES('codex','a','personal'),('codex','b','work'),"
      "('codex','c',NULL),('claude_code','d','personal')");
  EXPECT_EQ(session_account_refs(collector_, Tool::codex, {"personal"}).value(),
            (std::set<std::string>{"a"}));
  EXPECT_EQ(session_account_refs(collector_, Tool::codex, {"personal", "work"}).value(),
            (std::set<std::string>{"a", "b"}));
  EXPECT_TRUE(session_account_refs(collector_, Tool::codex, {}).value().empty());

  // An account that cannot be read: no list at all rather than one without it.
  test::damage_account_ref(db(), "b");
  const auto unreadable = session_account_refs(collector_, Tool::codex, {"personal", "work"});
  ASSERT_FALSE(unreadable) << "read only part: " << unreadable->size();
  EXPECT_NE(unreadable.error().message.find("malformed JSON"), std::string::npos)
      << unreadable.error().message;
  EXPECT_TRUE(session_account_refs(collector_, Tool::codex, {}).value().empty()) << "no read, no failure";
}

// Counts may be as large as any 64-bit value: sums past the limit stay at it, in every total.
TEST_F(ToolTotalsTest, SumsPastTheLimitStayAtIt) {
  const std::string max = std::to_string(std::numeric_limits<std::int64_t>::max());
  for (const char* q : {"2024-06-05T08:00:00Z", "2024-06-05T09:00:00Z"}) {
    exec(
        "INSERT INTO usage_q(tool,session_id,q,model,tier,route,requests,input,output,cache_read,cw5,cw1h,"
        "reasoning) VALUES('codex','big','" +
        std::string(q) + "','m','standard','',1," + max + "-9,0,0,0,0,0)");
  }
  exec(
      "INSERT INTO sessions(tool,session_id,last_activity_at) "
      "VALUES('codex','big','2024-06-05T09:00:00Z')");
  const auto totals = local_tool_totals(collector_, berlin_, now_);
  EXPECT_EQ(totals[1], (ToolTotals{Tool::codex, 1, std::numeric_limits<std::int64_t>::max(), 1,
                                   std::numeric_limits<std::int64_t>::max()}));
  const auto recent = recent_sessions_query(collector_);
  ASSERT_TRUE(recent) << recent.error().message;
  ASSERT_EQ(recent->size(), 1u);
  EXPECT_EQ(recent->front().tokens, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(recent->front().model, "m");
}

// A store that fails while the recent sessions are read is the list's error: a part of the list
// would pass for all of it.
TEST_F(ToolTotalsTest, AStoreFailingWhileReadingRowsIsAnError) {
  exec(
      "INSERT INTO sessions(tool,session_id,last_activity_at) "
      "VALUES('claude_code','a','2024-06-05T09:00:00Z')");
  quarter("claude_code", "a", "2024-06-05T09:00:00Z", 10);
  ruin_pages_of({"usage_q"});

  const auto recent = recent_sessions_query(collector_);
  ASSERT_FALSE(recent);
  EXPECT_EQ(recent.error().kind, ErrorKind::store);
}

TEST_F(ToolTotalsTest, ScanStepPairsTheScanWithStatusAndTotals) {
  const auto ok = scan_and_totals(collector_, berlin_, ScanClocks{.wall = now_});
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->status.tools.size(), 13u);
  EXPECT_EQ(ok->totals.size(), 13u);
  EXPECT_FALSE(ok->incomplete);
  EXPECT_EQ(local_totals(collector_, berlin_, now_).totals.size(), 13u);

  exec("DROP TABLE meta");  // the scan can no longer stamp its time
  EXPECT_FALSE(scan_and_totals(collector_, berlin_, ScanClocks{.wall = now_}));
}

}  // namespace
}  // namespace vigil
