// The overview: the bucket rules at their boundaries (hour or day, the 400-day anchor, the bound on
// empty buckets) in zones with daylight-saving changes and fractional offsets, the cost rule with
// unpriced rows, and what counts as a session and as an active hour.
#include "app/local/overview.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "collector/insights/prices.hpp"
#include "collector/insights_store_fixture.hpp"
#include "command_harness.hpp"

namespace vigil::app::local {
namespace {

using test::InsightsStore;
using test::ms;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 86'400'000;

LocalZone zone(const char* name) {
  return LocalZone::named(name).value();
}

Filter range(std::int64_t from, std::int64_t to) {
  return Filter{std::nullopt, from, to, std::nullopt};
}

std::vector<std::int64_t> starts(const StatsOverview& o) {
  std::vector<std::int64_t> out;
  for (const auto& b : o.buckets) out.push_back(b.start);
  return out;
}

class Overview : public ::testing::Test {
 protected:
  StatsOverview run(const Filter& f, const char* tz = "Europe/Berlin") {
    if (!data_) data_ = store_.load();
    return stats_overview(*data_, prices_, f, zone(tz));
  }

  InsightsStore store_;
  PriceList prices_ = bundled_price_list();
  std::optional<LocalData> data_;
};

TEST_F(Overview, AnEmptyWeekAcrossTheAutumnChangeHasOneBucketPerLocalDay) {
  store_.session("codex", "elsewhere", "NULL", "'2024-06-01T10:00:00Z'");
  store_.quarter("claude_code", "x", "2024-06-01T10:00:00Z", "claude-opus-4-5", 1, 10);
  const std::int64_t from = ms("2024-10-24T10:00:00Z");  // Thursday noon in Berlin
  const auto o = run(range(from, from + 7 * kDay));
  EXPECT_EQ(o.bucket, "day");
  EXPECT_EQ(o.cost_usd, 0.0);
  EXPECT_EQ(o.sessions, 0u);
  EXPECT_EQ(o.active_hours, 0u);
  EXPECT_TRUE(o.by_tool.empty());
  // Sunday the 27th lasts 25 hours.
  EXPECT_THAT(starts(o),
              ElementsAre(ms("2024-10-23T22:00:00Z"), ms("2024-10-24T22:00:00Z"), ms("2024-10-25T22:00:00Z"),
                          ms("2024-10-26T22:00:00Z"), ms("2024-10-27T23:00:00Z"), ms("2024-10-28T23:00:00Z"),
                          ms("2024-10-29T23:00:00Z"), ms("2024-10-30T23:00:00Z")));
  for (const auto& b : o.buckets) {
    EXPECT_EQ(b.cost_usd, 0.0);
    EXPECT_TRUE(b.by_tool.empty());
  }
  // Whatever the dates: every tool in the store, and when each was last active.
  EXPECT_THAT(o.tools_detected, ElementsAre("claude_code", "codex"));
  EXPECT_EQ(o.tools_last_active,
            (std::map<std::string, std::int64_t>{{"claude_code", ms("2024-06-01T10:00:00Z")},
                                                 {"codex", ms("2024-06-01T10:00:00Z")}}));
}

TEST_F(Overview, FortyEightHoursAreHoursOnTheLocalGridAndOneMoreMillisecondIsDays) {
  // Kolkata's hours start at half past the UTC hour.
  const std::int64_t from = ms("2024-01-01T00:10:00Z");
  const auto hours = run(range(from, from + 2 * kDay), "Asia/Kolkata");
  EXPECT_EQ(hours.bucket, "hour");
  ASSERT_EQ(hours.buckets.size(), 49u);
  EXPECT_EQ(hours.buckets.front().start, ms("2023-12-31T23:30:00Z"));
  EXPECT_EQ(hours.buckets.back().start, ms("2024-01-02T23:30:00Z"));

  const auto days = run(range(from, from + 2 * kDay + 1), "Asia/Kolkata");
  EXPECT_EQ(days.bucket, "day");
  EXPECT_THAT(starts(days), ElementsAre(ms("2023-12-31T18:30:00Z"), ms("2024-01-01T18:30:00Z"),
                                        ms("2024-01-02T18:30:00Z")));
}

TEST_F(Overview, HourBucketsAcrossTheSpringChange) {
  // New York skips 02:00 to 03:00 local: the hours stay an hour apart, one local hour is missing.
  const std::int64_t from = ms("2024-03-10T05:00:00Z");  // local midnight
  const auto o = run(range(from, from + 5 * kHour), "America/New_York");
  EXPECT_THAT(starts(o),
              ElementsAre(from, from + kHour, from + 2 * kHour, from + 3 * kHour, from + 4 * kHour));
}

TEST_F(Overview, FourHundredDaysStartAtFromAndLongerRangesAtTheFirstDayWithData) {
  store_.quarter("claude_code", "x", "2024-03-10T15:00:00Z", "claude-opus-4-5", 1, 10);
  const std::int64_t from = ms("2023-06-01T12:00:00Z");
  const std::int64_t span = 34'560'000'000;
  const auto at_limit = run(range(from, from + span), "America/New_York");
  EXPECT_EQ(at_limit.buckets.front().start, ms("2023-06-01T04:00:00Z"));  // local midnight of `from`
  EXPECT_EQ(at_limit.buckets.size(), 401u);  // 1 June 2023 to 5 July 2024, both ends included

  const auto beyond = run(range(from, from + span + 1), "America/New_York");
  EXPECT_EQ(beyond.buckets.front().start, ms("2024-03-10T05:00:00Z"));  // the row's local day
  EXPECT_EQ(beyond.tokens.input, 10);
}

TEST_F(Overview, LongRangesWithoutRowsHaveOnlyTheDayHoldingTo) {
  const std::int64_t to = ms("2024-06-01T15:00:00Z");
  const auto o = run(range(to - 500 * kDay, to), "Europe/Berlin");
  EXPECT_THAT(starts(o), ElementsAre(ms("2024-05-31T22:00:00Z")));
  // `to` exactly at a local midnight: nothing before it is left to show.
  const std::int64_t midnight = ms("2024-05-31T22:00:00Z");
  EXPECT_TRUE(run(range(midnight - 500 * kDay, midnight), "Europe/Berlin").buckets.empty());
}

TEST_F(Overview, TwoThousandEmptyDaysThenOnlyDaysWithRows) {
  store_.quarter("claude_code", "x", "2000-01-01T10:00:00Z", "claude-opus-4-5", 1, 1);
  store_.quarter("claude_code", "x", "2005-10-01T10:00:00Z", "claude-opus-4-5", 1, 2);  // day 2100
  const auto o = run(range(0, ms("2006-01-01T00:00:00Z")), "Asia/Kolkata");
  ASSERT_EQ(o.buckets.size(), 2001u);
  EXPECT_EQ(o.buckets.front().start, ms("1999-12-31T18:30:00Z"));
  EXPECT_EQ(o.buckets[1999].start, ms("1999-12-31T18:30:00Z") + 1999 * kDay);
  EXPECT_EQ(o.buckets.back().start, ms("2005-09-30T18:30:00Z"));
  EXPECT_EQ(o.buckets.back().tokens, 2);
}

TEST_F(Overview, ARowOverlappingFromCountsInTheFirstBucket) {
  const std::int64_t from = ms("2024-06-03T22:00:00Z");  // Tuesday 00:00 in Berlin
  // A quarter that begins on Monday and reaches into Tuesday (the rule holds for any start the store
  // holds), and one that ends exactly at `from`.
  store_.quarter("claude_code", "x", "2024-06-03T21:50:00Z", "claude-opus-4-5", 3, 1000);
  store_.quarter("claude_code", "x", "2024-06-03T21:45:00Z", "claude-opus-4-5", 3, 7);
  const auto o = run(range(from, from + 7 * kDay));
  EXPECT_EQ(o.tokens.input, 1000);
  EXPECT_EQ(o.requests, 3);
  EXPECT_EQ(o.buckets.size(), 7u);
  EXPECT_EQ(o.buckets.front().start, from);
  EXPECT_EQ(o.buckets.front().tokens, 1000);
}

TEST_F(Overview, CostsWithUnpricedRows) {
  const char* monday = "2024-06-03T10:00:00Z";
  store_.quarter("claude_code", "a", monday, "claude-opus-4-5", 1, 2000);  // $0.01
  store_.quarter("claude_code", "a", monday, "mystery-model", 1, 300);
  store_.quarter("codex", "b", "2024-06-04T10:00:00Z", "mystery-model", 2, 50, 0, 9, 0, 0, 4);
  store_.quarter("gemini_cli", "c", "2024-06-05T10:00:00Z", "mystery-model", 1, 0, 0, 80, 0, 0, 5);
  const auto o = run(range(ms("2024-06-03T00:00:00Z"), ms("2024-06-10T00:00:00Z")), "Europe/Berlin");
  EXPECT_EQ(o.cost_usd, 0.01);  // priced and unpriced together: the priced part
  EXPECT_EQ(o.unpriced_tokens, 350);
  EXPECT_EQ(o.tokens.cache_read, 89);
  EXPECT_EQ(o.tokens.reasoning, 9);
  ASSERT_EQ(o.by_tool.size(), 3u);
  EXPECT_EQ(o.by_tool[0].tool, "claude_code");
  EXPECT_EQ(o.by_tool[0].cost_usd, 0.01);
  EXPECT_EQ(o.by_tool[1].tool, "codex");
  EXPECT_EQ(o.by_tool[1].cost_usd, std::nullopt);  // only unpriced tokens
  EXPECT_EQ(o.by_tool[1].cache_read, 9);
  EXPECT_EQ(o.by_tool[2].cost_usd, 0.0);  // unpriced, but only cache reads and reasoning
  // Buckets (local days 3 to 10 June): Monday priced, Tuesday without a price, Wednesday 0 with its
  // tool listed at 0.
  std::vector<std::optional<double>> costs;
  for (const auto& b : o.buckets) costs.push_back(b.cost_usd);
  EXPECT_THAT(costs, ElementsAre(0.01, std::nullopt, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0));
  EXPECT_EQ(o.buckets[0].by_tool, (std::map<std::string, double>{{"claude_code", 0.01}}));
  EXPECT_EQ(o.buckets[2].by_tool, (std::map<std::string, double>{{"gemini_cli", 0.0}}));

  store_.quarter("codex", "only", "2024-07-01T10:00:00Z", "mystery-model", 1, 10);
  data_.reset();
  const auto unpriced = run(range(ms("2024-07-01T00:00:00Z"), ms("2024-07-02T00:00:00Z")));
  EXPECT_EQ(unpriced.cost_usd, std::nullopt);
  EXPECT_EQ(unpriced.unpriced_tokens, 10);
}

TEST_F(Overview, SubagentsCountAsTheirRootAndHoursAreLocal) {
  store_.session("claude_code", "root");
  store_.session("claude_code", "child", "NULL", "NULL", "NULL", "NULL", "'root'");
  store_.session("claude_code", "grandchild", "NULL", "NULL", "NULL", "NULL", "'child'");
  // Same quarter, three sessions of one tree and one of another tool with the same id.
  for (const char* id : {"root", "child", "grandchild"}) {
    store_.quarter("claude_code", id, "2024-01-01T00:00:00Z", "claude-opus-4-5", 1, 1);
  }
  store_.quarter("codex", "root", "2024-01-01T00:00:00Z", "gpt-5", 1, 1);
  // 00:45 UTC is 06:15 in Kolkata: the same UTC hour, another local one.
  store_.quarter("claude_code", "child", "2024-01-01T00:45:00Z", "claude-opus-4-5", 1, 1);
  const auto o = run(range(ms("2023-12-31T00:00:00Z"), ms("2024-01-02T00:00:00Z")), "Asia/Kolkata");
  EXPECT_EQ(o.sessions, 2u);
  EXPECT_EQ(o.active_hours, 2u);
  ASSERT_EQ(o.by_tool.size(), 2u);
  EXPECT_EQ(o.by_tool[0].sessions, 1u);
  EXPECT_EQ(o.by_tool[0].active_hours, 2u);
  EXPECT_EQ(o.by_tool[1].active_hours, 1u);
  EXPECT_EQ(o.bucket, "hour");
  EXPECT_THAT(starts(o), ::testing::Contains(ms("2023-12-31T23:30:00Z")));
}

TEST(OverviewCommand, CutsTimeInTheZoneThatTzNames) {
  InsightsStore store;
  store.quarter("claude_code", "x", "2024-01-01T00:00:00Z", "claude-opus-4-5", 1, 1);
  const char* before = std::getenv("TZ");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  setenv("TZ", "Australia/Lord_Howe", 1);  // +11 in January
  test::LocalCommands commands(store.dir().path(),
                               [](LocalCommandDeps& deps) { deps.local_zone = LocalZone::current; });
  const Json o =
      commands
          .call("stats_overview",
                Json{{"filter", {{"from", ms("2024-01-01T00:00:00Z")}, {"to", ms("2024-01-04T00:00:00Z")}}}})
          .value();
  commands.jobs().join();
  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  EXPECT_EQ(o["bucket"], "day");
  EXPECT_EQ(o["buckets"][0]["start"], ms("2023-12-31T13:00:00Z"));
  EXPECT_EQ(o["buckets"][0]["tokens"], 1);
}

}  // namespace
}  // namespace vigil::app::local
