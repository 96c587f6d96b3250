// One store seen by every screen that counts sessions: Activity (the per-tool totals and the
// recent list), Sessions and Overview. A chain of sub-agents deeper than a group reaches, a loop of
// parent links, a root whose sub-agent ran past midnight and usage stamped ahead of the clock: each
// screen must give the same groups with the same figures, every session in exactly one of them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "app/local/overview.hpp"
#include "collector/insights/prices.hpp"
#include "collector/insights/session_list.hpp"
#include "collector/insights/tool_totals.hpp"
#include "collector/insights_store_fixture.hpp"

namespace vigil::app::local {
namespace {

using test::InsightsStore;
using test::ms;

class SessionGroups : public ::testing::Test {
 protected:
  SessionGroups() {
    // A chain of fourteen sessions, c1 started from c0 and so on, each with its own project name.
    for (int i = 0; i < 14; ++i) {
      const std::string id = "c" + std::to_string(i);
      store_.session("claude_code", id, "'2026-03-10T09:00:00Z'", "'2026-03-10T09:05:00Z'", "'" + id + "'",
                     "NULL", i == 0 ? "NULL" : "'c" + std::to_string(i - 1) + "'");
      usage(id, "2026-03-10T09:00:00Z", 100 + i);
    }
    // Two sessions, each the other's parent.
    store_.session("claude_code", "l1", "NULL", "'2026-03-10T10:05:00Z'", "'l1'", "NULL", "'l2'");
    store_.session("claude_code", "l2", "NULL", "'2026-03-10T10:05:00Z'", "'l2'", "NULL", "'l1'");
    usage("l1", "2026-03-10T10:00:00Z", 7);
    usage("l2", "2026-03-10T10:00:00Z", 9);
    // A root that ran a minute before the local midnight and its sub-agent that ran on past it.
    store_.session("claude_code", "r", "'2026-03-09T22:48:00Z'", "'2026-03-09T22:49:00Z'", "'r'");
    store_.session("claude_code", "s", "'2026-03-09T22:50:00Z'", "'2026-03-09T23:04:30Z'", "NULL", "NULL",
                   "'r'");
    usage("s", "2026-03-09T23:00:00Z", 50);
    // Written by a clock set hours ahead: later today, after now.
    store_.session("claude_code", "f", "NULL", "'2026-03-10T20:05:00Z'", "'f'");
    usage("f", "2026-03-10T20:00:00Z", 1000);
  }

  void usage(const std::string& id, const std::string& q, std::int64_t tokens) {
    store_.quarter("claude_code", id, q, "claude-opus-4-5", 1, tokens);
    stored_ += tokens;
  }

  InsightsStore store_;
  std::int64_t stored_ = 0;
  const PriceList prices_ = bundled_price_list();
  const LocalZone berlin_ = LocalZone::named("Europe/Berlin").value();
  // 13:00 in Berlin: today began at 23:00 UTC the day before.
  const std::int64_t now_ = ms("2026-03-10T12:00:00Z");
  const Filter today_{std::nullopt, ms("2026-03-09T23:00:00Z"), now_, std::nullopt};
  const Filter all_time_{std::nullopt, 0, ms("2100-01-01T00:00:00Z"), std::nullopt};
};

TEST_F(SessionGroups, EveryScreenCountsTheSameGroupsWithTheSameFigures) {
  const auto data = store_.load();
  // Today: c0 (with c1 to c8), c9 to c13 one each, l1, l2 and r; f's usage lies ahead of now.
  const std::uint64_t groups_today = 9;
  const std::int64_t tokens_today = 1491 + 16 + 50;

  const auto overview = stats_overview(data, prices_, today_, berlin_);
  EXPECT_EQ(overview.sessions, groups_today);
  ASSERT_EQ(overview.by_tool.size(), 1u);
  EXPECT_EQ(overview.by_tool[0].tokens, tokens_today);

  const auto sessions = session_list(data, prices_, today_, std::nullopt, "recent", 500, 0, nullptr);
  EXPECT_EQ(sessions.total, static_cast<std::int64_t>(groups_today));
  std::int64_t listed = 0;
  for (const auto& row : sessions.items) listed += row.tokens;
  EXPECT_EQ(listed, tokens_today);

  const auto totals = local_tool_totals(store_.collector(), berlin_, [&] { return from_unix_ms(now_); });
  EXPECT_EQ(totals[0].sessions_today, static_cast<std::int64_t>(groups_today));
  EXPECT_EQ(totals[0].tokens_today, tokens_today);

  // Over all time, the recent list and the session list hold the same groups, and each session's
  // usage is in exactly one of them.
  const auto every = session_list(data, prices_, all_time_, std::nullopt, "recent", 500, 0, nullptr);
  std::map<std::string, std::int64_t> in_sessions, in_activity;
  std::int64_t sum = 0;
  for (const auto& row : every.items) {
    in_sessions[row.project.value()] = row.tokens;
    sum += row.tokens;
  }
  EXPECT_EQ(sum, stored_);
  const auto recent = recent_sessions_query(store_.collector()).value();
  for (const auto& row : recent) in_activity[row.project] = row.tokens;
  EXPECT_EQ(in_activity, in_sessions);
  EXPECT_EQ(in_sessions.at("c0"), 936);
  EXPECT_EQ(recent.size(), every.items.size());
}

// A group is filed by its latest activity, whichever of its sessions that was: r's sub-agent ran
// today, so the group is today's on every screen, and the recent list and the session list give it
// the same last activity, in the same place of the same order.
TEST_F(SessionGroups, AGroupIsFiledByItsLatestActivity) {
  const auto data = store_.load();
  const auto every = session_list(data, prices_, all_time_, std::nullopt, "recent", 500, 0, nullptr);
  const auto recent = recent_sessions_query(store_.collector()).value();
  ASSERT_EQ(recent.size(), every.items.size());
  for (std::size_t i = 0; i < recent.size(); ++i) {
    SCOPED_TRACE(recent[i].project);
    EXPECT_EQ(recent[i].project, every.items[i].project.value());
    EXPECT_EQ(ms(recent[i].last_activity_at), every.items[i].ended.value());
  }
  const auto r =
      std::find_if(recent.begin(), recent.end(), [](const RecentSession& x) { return x.project == "r"; });
  ASSERT_NE(r, recent.end());
  EXPECT_EQ(r->last_activity_at, "2026-03-09T23:04:30Z");
}

}  // namespace
}  // namespace vigil::app::local
