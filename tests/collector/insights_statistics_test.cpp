/*
 * Checks the model table, the project table and the per-tool last activity that the insights
 * statistics build from a store. Each test writes `sessions` and `usage_q` rows through the
 * InsightsStore fixture, then reads them back through the fixture's read-only load. That read
 * happens once per test, so every row must be written before the first call to data(). Costs come
 * from the bundled price list, and most tests filter to one week whose end is exclusive.
 */
#include "collector/insights/statistics.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/time.hpp"
#include "collector/insights/prices.hpp"
#include "insights_store_fixture.hpp"

namespace vigil {
namespace {

using test::InsightsStore;
using test::ms;
using ::testing::ElementsAre;

// The week from Monday 9 March up to, but not including, Monday 16 March, with tool and project
// left open; a quarter stamped exactly at its end is left out.
const Filter kThisWeek{std::nullopt, ms("2026-03-09T00:00:00Z"), ms("2026-03-16T00:00:00Z"), std::nullopt};
// Falls in the week before kThisWeek, so rows stamped with it must not count.
constexpr const char* kLastWeek = "2026-03-03T10:00:00Z";
// Inside kThisWeek, so rows stamped with it count.
constexpr const char* kMonday = "2026-03-09T10:00:00Z";

// Returns a copy of the filter with tool and project replaced; passing nullopt lifts that part of
// the filter.
Filter with(Filter f, std::optional<std::string> tool, std::optional<std::string> project) {
  f.tool = std::move(tool);
  f.project = std::move(project);
  return f;
}

// One expected row of the model table; a cost of nullopt stands for a model the price list cannot
// price.
struct WantModel {
  std::string model, tool;
  std::optional<double> cost;
  std::int64_t tokens, requests;
  double share;
};

// Rows are compared in order, so the table's sort is checked as well as its contents. Whether a
// cost exists is asserted before its value is read, and the share, a quotient, is compared with a
// small tolerance.
void expect_models(const std::vector<ModelStats>& got, const std::vector<WantModel>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].model + "/" + want[i].tool);
    EXPECT_EQ(got[i].model, want[i].model);
    EXPECT_EQ(got[i].tool, want[i].tool);
    ASSERT_EQ(got[i].cost_usd.has_value(), want[i].cost.has_value());
    if (want[i].cost) {
      EXPECT_DOUBLE_EQ(*got[i].cost_usd, *want[i].cost);
    }
    EXPECT_EQ(got[i].tokens, want[i].tokens);
    EXPECT_EQ(got[i].requests, want[i].requests);
    EXPECT_NEAR(got[i].share, want[i].share, 1e-12);
  }
}

class StatisticsTest : public ::testing::Test {
 protected:
  StatisticsTest() : prices_(bundled_price_list()) {}
  // Loads the store on the first call and hands back the same data afterwards, so rows written
  // after that first call are not seen.
  const LocalData& data() {
    if (!data_) data_ = store_.load();
    return *data_;
  }

  InsightsStore store_;
  PriceList prices_;
  std::optional<LocalData> data_;
};

// Rows split by model and tool, not by model alone: the opus rows of claude_code and opencode stay
// apart, and the prefixed opencode name is a row of its own. Shares divide each cost by the week's
// priced total, 0.015 + 0.006 + 0.005 + 0.00000125 = 0.02600125. Unpriced rows get share 0 and
// sort after every priced one, an empty model reads as unknown, and last week's million tokens are
// left out.
TEST_F(StatisticsTest, ModelTableSplitsByToolAndSharesByCost) {
  store_.quarter("claude_code", "a", kMonday, "claude-opus-4-5", 2, 3000);           // 0.015
  // Input 0 and output 200: the table's tokens count output too, giving 200.
  store_.quarter("opencode", "b", kMonday, "anthropic/claude-opus-4-5", 1, 0, 200);  // 0.005
  store_.quarter("opencode", "b", kMonday, "claude-opus-4-5", 1, 0, 240);            // 0.006
  store_.quarter("claude_code", "a", kMonday, "mystery-model", 1, 50000);            // unpriced
  store_.quarter("codex", "c", kMonday, "", 4, 7);                                   // unpriced
  store_.quarter("codex", "c", kMonday, "gpt-5", 1, 1);                              // 0.00000125
  store_.quarter("claude_code", "a", kLastWeek, "claude-opus-4-5", 1, 1000000);      // outside
  expect_models(model_stats(data(), prices_, kThisWeek),
                {
                    {"claude-opus-4-5", "claude_code", 0.015, 3000, 2, 0.015 / 0.02600125},
                    {"claude-opus-4-5", "opencode", 0.006, 240, 1, 0.006 / 0.02600125},
                    {"anthropic/claude-opus-4-5", "opencode", 0.005, 200, 1, 0.005 / 0.02600125},
                    {"gpt-5", "codex", 0.000001, 1, 1, 0.00000125 / 0.02600125},
                    {"mystery-model", "claude_code", std::nullopt, 50000, 1, 0},
                    {"unknown", "codex", std::nullopt, 7, 4, 0},
                });
}

// When no row has a cost, shares come from tokens: 300 / (300 + 100) = 0.75 and 100 / 400 = 0.25.
// The glm-4 row carries only cache reads, which add nothing to its tokens, and it expects a cost
// of 0 rather than none.
TEST_F(StatisticsTest, ModelShareFallsBackToTokensThenZero) {
  store_.quarter("opencode", "a", kMonday, "qwen3-coder", 1, 300);
  store_.quarter("opencode", "a", kMonday, "kimi-k2", 1, 100);
  store_.quarter("opencode", "b", kMonday, "glm-4", 1, 0, 0, 500);
  expect_models(model_stats(data(), prices_, kThisWeek),
                {
                    {"qwen3-coder", "opencode", std::nullopt, 300, 1, 0.75},
                    {"kimi-k2", "opencode", std::nullopt, 100, 1, 0.25},
                    {"glm-4", "opencode", 0.0, 0, 1, 0},
                });
  // A project that no session has gives an empty table, not rows of zero.
  expect_models(model_stats(data(), prices_, with(kThisWeek, std::nullopt, "none")), {});

  // A second store in which every row has zero tokens, so neither cost nor tokens can be shared
  // out; each share comes out 0 instead of a division by zero.
  InsightsStore only_zero;
  only_zero.quarter("opencode", "a", kMonday, "qwen3-coder", 1, 0);
  only_zero.quarter("codex", "b", kMonday, "gpt-5", 1, 0);
  const auto zero = model_stats(only_zero.load(), prices_, kThisWeek);
  ASSERT_EQ(zero.size(), 2u);
  for (const auto& m : zero) {
    EXPECT_EQ(m.share, 0.0) << m.model;
    EXPECT_EQ(m.cost_usd, 0.0) << m.model;
  }
}

TEST_F(StatisticsTest, ProjectTableCountsRootSessionsAndCapsLastActivity) {
  store_.session("claude_code", "root", "NULL", "'2026-03-09T10:05:00Z'", "'shop'");
  // Named other, but its parent is root, so its usage counts under shop.
  store_.session("claude_code", "sub1", "NULL", "NULL", "'other'", "NULL", "'root'");
  store_.session("claude_code", "sub2", "NULL", "NULL", "NULL", "NULL", "'root'");
  // No name, only a working directory, and it joins shop by the last part of that path.
  store_.session("codex", "cx", "NULL", "NULL", "NULL", "'/home/me/shop'");
  store_.session("codex", "late", "NULL", "'2026-03-20T00:00:00Z'", "'api'");
  store_.quarter("claude_code", "root", kMonday, "claude-opus-4-5", 1, 1000);
  store_.quarter("claude_code", "sub1", kMonday, "claude-opus-4-5", 1, 1000);
  store_.quarter("claude_code", "sub2", "2026-03-09T11:00:00Z", "claude-opus-4-5", 1, 1000);
  store_.quarter("codex", "cx", kMonday, "gpt-5", 1, 4000);
  // late's own last activity falls after the week, and this quarter ends exactly at the week's
  // end.
  store_.quarter("codex", "late", "2026-03-15T23:45:00Z", "gpt-5", 2, 100);
  store_.quarter("codex", "late", "2026-03-16T00:00:00Z", "gpt-5", 2, 100000);  // at `to`: outside
  // Has no sessions row at all, so it lands under (no project).
  store_.quarter("codex", "loose", kMonday, "gpt-5", 1, 10);
  store_.session("opencode", "unpriced", "NULL", "NULL", "'local-llm'");
  store_.quarter("opencode", "unpriced", kMonday, "qwen3-coder", 1, 999999);

  const auto got = project_stats(data(), prices_, kThisWeek);
  ASSERT_EQ(got.size(), 4u);
  const auto& shop = got[0];
  EXPECT_EQ(shop.project, "shop");
  EXPECT_THAT(shop.tools, ElementsAre("claude_code", "codex"));
  EXPECT_DOUBLE_EQ(shop.cost_usd.value(), 0.015 + 0.005);
  EXPECT_EQ(shop.sessions, 2);  // the root with its two sub-agents, and cx
  EXPECT_EQ(shop.requests, 4);
  EXPECT_EQ(shop.tokens, 7000);
  EXPECT_EQ(shop.last_active, ms("2026-03-09T11:15:00Z"));  // sub2's quarter end; no own last activity

  EXPECT_EQ(got[1].project, "api");
  // late's activity ran past the week, so its last activity is capped at the filter's end.
  EXPECT_EQ(got[1].last_active, kThisWeek.to);
  EXPECT_EQ(got[1].tokens, 100);
  EXPECT_EQ(got[2].project, "(no project)");
  EXPECT_EQ(got[2].sessions, 1);
  EXPECT_THAT(got[2].tools, ElementsAre("codex"));
  EXPECT_EQ(got[3].project, "local-llm");  // the most tokens, but no price ranks below every cost
  EXPECT_EQ(got[3].cost_usd, std::nullopt);
}

// Unlike root in the test above, this session is alone: it ended at 10:05, inside its 10:00
// quarter, so that time is taken instead of the quarter's end at 10:15.
TEST_F(StatisticsTest, ProjectLastActivityIsTheSessionsOwnWhenItEndedInsideTheQuarter) {
  store_.session("claude_code", "s", "NULL", "'2026-03-09T10:05:00Z'", "'shop'");
  store_.quarter("claude_code", "s", kMonday, "claude-opus-4-5", 1, 1000);
  const auto got = project_stats(data(), prices_, kThisWeek);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].last_active, ms("2026-03-09T10:05:00Z"));
}

// The range from 0 to 1 ms holds no data, yet every tool still reports its latest time, so the
// dates are ignored. claude_code's quarter on 5 January outranks its session that ended on the
// 2nd. gemini_cli's only time is its start, and the codex session with no times adds nothing
// beside x's quarter. The expected times are the quarters' start texts.
TEST_F(StatisticsTest, LastActivityPerToolIgnoresDatesButNotToolOrProject) {
  store_.session("claude_code", "a", "'2026-01-01T00:00:00Z'", "'2026-01-02T00:00:00Z'", "'shop'");
  store_.quarter("claude_code", "a", "2026-01-05T10:00:00Z", "claude-opus-4-5", 1, 1);
  store_.session("gemini_cli", "g", "'2026-02-01T08:00:00Z'");
  store_.session("codex", "never");
  store_.quarter("codex", "x", "2026-01-03T00:15:00Z", "gpt-5", 1, 1);

  const Filter empty_range{std::nullopt, 0, 1, std::nullopt};
  EXPECT_EQ(last_active_by_tool(data(), empty_range),
            (std::map<std::string, std::int64_t>{{"claude_code", ms("2026-01-05T10:00:00Z")},
                                                 {"codex", ms("2026-01-03T00:15:00Z")},
                                                 {"gemini_cli", ms("2026-02-01T08:00:00Z")}}));
  EXPECT_EQ(last_active_by_tool(data(), with(empty_range, "gemini_cli", std::nullopt)),
            (std::map<std::string, std::int64_t>{{"gemini_cli", ms("2026-02-01T08:00:00Z")}}));
  // With project shop set, only claude_code's session a qualifies.
  EXPECT_EQ(last_active_by_tool(data(), with(empty_range, std::nullopt, "shop")),
            (std::map<std::string, std::int64_t>{{"claude_code", ms("2026-01-05T10:00:00Z")}}));
}

}  // namespace
}  // namespace vigil
