// The statistics commands through the real command path: arguments in, a job on its own thread
// over a real store, compact JSON out; and the frame's failures (bad arguments, an empty range, a
// missing store, a job that throws or is dropped).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/local/local_job.hpp"
#include "base/panic.hpp"
#include "collector/insights_store_fixture.hpp"
#include "command_harness.hpp"

namespace vigil {
namespace {

using test::InsightsStore;
using test::LocalCommands;
using test::ms;

Json week(std::optional<std::string> project = std::nullopt) {
  Json f = {{"from", ms("2026-03-09T00:00:00Z")}, {"to", ms("2026-03-16T00:00:00Z")}};
  f["project"] = project ? Json(*project) : Json(nullptr);
  return Json{{"filter", f}};
}

// Four sessions: a root and its sub-agent in project alpha (one priced, one unpriced row), a
// Codex session without a project (a priced row and one of cache reads only) and an unpriced
// Gemini session in project delta.
class StatsCommands : public ::testing::Test {
 protected:
  StatsCommands() {
    store_.session("claude_code", "a", "'2026-03-09T09:58:00Z'", "'2026-03-09T10:05:00Z'", "'alpha'");
    store_.session("claude_code", "b", "NULL", "NULL", "NULL", "'/w/beta'", "'a'");
    store_.session("codex", "c", "NULL", "'2026-03-09T11:20:00Z'");
    store_.session("gemini_cli", "d", "NULL", "NULL", "'delta'");
    store_.quarter("claude_code", "a", "2026-03-09T10:00:00Z", "claude-opus-4-5", 2, 3000);  // $0.015
    store_.quarter("claude_code", "b", "2026-03-09T10:15:00Z", "mystery-model", 1, 500);
    store_.quarter("codex", "c", "2026-03-09T11:00:00Z", "gpt-5", 1, 1);  // $0.00000125
    store_.quarter("codex", "c", "2026-03-09T11:00:00Z", "mystery", 0, 0, 0, 100);
    store_.quarter("gemini_cli", "d", "2026-03-10T09:00:00Z", "weird", 4, 40);
    store_.quarter("claude_code", "a", "2026-03-02T10:00:00Z", "claude-opus-4-5", 9, 9000);  // week before
  }

  InsightsStore store_;
  LocalCommands commands_{store_.dir().path()};
};

TEST_F(StatsCommands, ProjectsAnswerInCostOrderWithUnpricedLast) {
  const Json want = {
      {{"project", "alpha"},
       {"tools", {"claude_code"}},
       {"cost_usd", 0.015},
       {"sessions", 1},  // the sub-agent counts with its root, and in its root's project
       {"requests", 3},
       {"tokens", 3500},
       {"last_active", ms("2026-03-09T10:30:00Z")}},  // b has no last activity: its quarter's end
      {{"project", "(no project)"},
       {"tools", {"codex"}},
       {"cost_usd", 0.000001},  // a row of cache reads alone leaves the cost a number
       {"sessions", 1},
       {"requests", 1},
       {"tokens", 1},
       {"last_active", ms("2026-03-09T11:15:00Z")}},
      {{"project", "delta"},
       {"tools", {"gemini_cli"}},
       {"cost_usd", nullptr},
       {"sessions", 1},
       {"requests", 4},
       {"tokens", 40},
       {"last_active", ms("2026-03-10T09:15:00Z")}},
  };
  EXPECT_EQ(commands_.call("stats_projects", week()).value(), want);
}

TEST_F(StatsCommands, ModelsAnswerSharesOfTheCost) {
  const double total = 0.015 + 0.00000125;
  const Json want = {
      {{"model", "claude-opus-4-5"},
       {"tool", "claude_code"},
       {"cost_usd", 0.015},
       {"tokens", 3000},
       {"requests", 2},
       {"share", 0.015 / total}},
      {{"model", "gpt-5"},
       {"tool", "codex"},
       {"cost_usd", 0.000001},
       {"tokens", 1},
       {"requests", 1},
       {"share", 0.00000125 / total}},
      {{"model", "mystery-model"},
       {"tool", "claude_code"},
       {"cost_usd", nullptr},
       {"tokens", 500},
       {"requests", 1},
       {"share", 0.0}},
      {{"model", "weird"},
       {"tool", "gemini_cli"},
       {"cost_usd", nullptr},
       {"tokens", 40},
       {"requests", 4},
       {"share", 0.0}},
      {{"model", "mystery"},
       {"tool", "codex"},
       {"cost_usd", 0.0},
       {"tokens", 0},
       {"requests", 0},
       {"share", 0.0}},
  };
  EXPECT_EQ(commands_.call("stats_models", week()).value(), want);
}

TEST_F(StatsCommands, AnswersAreCompactJson) {
  const auto text = commands_.call_text("stats_projects", week("delta")).value();
  EXPECT_EQ(text, R"([{"project":"delta","tools":["gemini_cli"],"cost_usd":null,"sessions":1,"requests":4,)"
                  R"("tokens":40,"last_active":)" +
                      std::to_string(ms("2026-03-10T09:15:00Z")) + "}]");
}

TEST_F(StatsCommands, NoProjectSelectsTheSessionsWithoutOneInEveryCommand) {
  const Json args = week("(no project)");
  const Json projects = commands_.call("stats_projects", args).value();
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0]["project"], "(no project)");
  EXPECT_EQ(projects[0]["tokens"], 1);

  const Json models = commands_.call("stats_models", args).value();
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0]["model"], "gpt-5");
  EXPECT_EQ(models[1]["model"], "mystery");

  const Json overview = commands_.call("stats_overview", args).value();
  EXPECT_EQ(overview["sessions"], 1);
  EXPECT_EQ(overview["tokens"]["cache_read"], 100);
  EXPECT_EQ(overview["tools_last_active"], Json({{"codex", ms("2026-03-09T11:20:00Z")}}));

  const Json sessions = commands_.call("list_sessions", args).value();
  EXPECT_EQ(sessions["total"], 1);
  EXPECT_EQ(sessions["items"][0]["id"], "c");

  // A project that is named stays selectable as before, the sub-agent's usage with its root.
  EXPECT_EQ(commands_.call("stats_models", week("alpha")).value().size(), 2u);
  EXPECT_EQ(commands_.call("stats_projects", week("")).value(), Json::array());
}

TEST_F(StatsCommands, ArgumentErrorsAndAnEmptyRangeAnswerBeforeAnyJob) {
  EXPECT_EQ(commands_.error_of("stats_projects", Json::object()),
            "invalid args `filter` for command `stats_projects`: command stats_projects missing required key "
            "filter");
  EXPECT_EQ(commands_.error_of("stats_overview", Json{{"filter", {{"to", 5}}}}),
            "invalid args `filter` for command `stats_overview`: missing field `from`");
  EXPECT_EQ(commands_.error_of("list_sessions", Json{{"filter", {{"from", 0}, {"to", 1}}}, {"limit", -1}}),
            "invalid args `limit` for command `list_sessions`: invalid value: integer `-1`, expected u64");
  // The first bad argument is the one reported, before the range is looked at.
  EXPECT_EQ(commands_.error_of("list_sessions", Json{{"filter", {{"from", 1}, {"to", 1}}}, {"sort", 3}}),
            "invalid args `sort` for command `list_sessions`: invalid type: integer `3`, expected a string");
  EXPECT_EQ(
      commands_.error_of("session_detail", Json{{"id", "a"}}),
      "invalid args `tool` for command `session_detail`: command session_detail missing required key tool");
  for (const char* command : {"stats_overview", "stats_models", "stats_projects", "list_sessions"}) {
    EXPECT_EQ(commands_.error_of(command, Json{{"filter", {{"from", 5}, {"to", 5}}}}),
              "The date range is empty.");
    EXPECT_EQ(commands_.error_of(command, Json{{"filter", {{"from", 6}, {"to", 5}}}}),
              "The date range is empty.");
  }
  EXPECT_EQ(commands_.jobs().posted(), 0);
}

TEST_F(StatsCommands, TheWidestRangeIsAnAnswerNotAnOverflow) {
  const Json all = {{"filter", {{"from", INT64_MIN}, {"to", INT64_MAX}}}};
  for (const char* command : {"stats_overview", "stats_models", "stats_projects", "list_sessions"}) {
    EXPECT_TRUE(commands_.call(command, all)) << command;
  }
  const Json overview = commands_.call("stats_overview", all).value();
  EXPECT_EQ(overview["bucket"], "day");
  EXPECT_EQ(overview["tokens"]["input"], 3000 + 500 + 1 + 40 + 9000);
  // The days start at the first day with data and every row lands in one of them.
  const Json& buckets = overview["buckets"];
  ASSERT_FALSE(buckets.empty());
  std::int64_t tokens = 0;
  for (const auto& b : buckets) tokens += b["tokens"].get<std::int64_t>();
  EXPECT_EQ(tokens, 12541);
  // A tiny range at either end of the 64-bit line still answers its hour buckets.
  for (const auto& [from, to] : {std::pair{INT64_MIN, INT64_MIN + 1}, std::pair{INT64_MAX - 1, INT64_MAX}}) {
    const Json o = commands_.call("stats_overview", Json{{"filter", {{"from", from}, {"to", to}}}}).value();
    EXPECT_EQ(o["bucket"], "hour");
    EXPECT_EQ(o["buckets"].size(), 1u);
  }
}

// Every number of an answer, wherever it sits.
void numbers_of(const Json& j, std::vector<double>& out) {
  if (j.is_number()) out.push_back(j.get<double>());
  if (j.is_structured()) {
    for (const auto& item : j) numbers_of(item, out);
  }
}

// Counts may be as large as any 64-bit value. Two hours of one session whose inputs add past the
// limit: every total that holds both stays at the limit, and no figure of any view turns negative.
TEST_F(StatsCommands, TotalsPastTheLimitStayAtItInEveryView) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  store_.session("claude_code", "huge", "'2026-03-11T08:00:00Z'", "'2026-03-11T09:10:00Z'", "'omega'");
  for (const char* q : {"2026-03-11T08:00:00Z", "2026-03-11T09:00:00Z"}) {
    store_.quarter("claude_code", "huge", q, "claude-opus-4-5", kMax, kMax - 9, kMax, 0, kMax, kMax);
  }
  const Json omega = week("omega");
  const Json overview = commands_.call("stats_overview", omega).value();
  EXPECT_EQ(overview["tokens"]["input"], kMax);
  EXPECT_EQ(overview["tokens"]["cache_write"], kMax);
  EXPECT_EQ(overview["requests"], kMax);
  EXPECT_EQ(overview["by_tool"][0]["tokens"], kMax);
  const Json models = commands_.call("stats_models", omega).value();
  EXPECT_EQ(models[0]["tokens"], kMax);
  EXPECT_EQ(models[0]["requests"], kMax);
  const Json projects = commands_.call("stats_projects", omega).value();
  EXPECT_EQ(projects[0]["tokens"], kMax);
  const Json sessions = commands_.call("list_sessions", omega).value();
  EXPECT_EQ(sessions["items"][0]["tokens"], kMax);
  EXPECT_EQ(sessions["items"][0]["requests"], kMax);
  const Json detail = commands_.call("session_detail", Json{{"tool", "claude_code"}, {"id", "huge"}}).value();
  EXPECT_EQ(detail["session"]["tokens"], kMax);

  // The same over every project, the other sessions' usage beside it.
  for (const char* command : {"stats_overview", "stats_models", "stats_projects", "list_sessions"}) {
    std::vector<double> numbers;
    numbers_of(commands_.call(command, week()).value(), numbers);
    for (const double n : numbers) EXPECT_GE(n, 0) << command;
  }
}

TEST(LocalCommandFrame, MissingStoreIsNotCreated) {
  test::TempDir dir;
  LocalCommands commands(dir.path());
  EXPECT_EQ(commands.error_of("stats_overview", week()), "Vigil's local data couldn't be opened.");
  EXPECT_EQ(commands.error_of("session_detail", Json{{"tool", "codex"}, {"id", "x"}}),
            "Vigil's local data couldn't be opened.");
  EXPECT_FALSE(std::filesystem::exists(dir / "collector.sqlite"));
}

TEST(LocalCommandFrame, AStoreThatCannotBeReadSaysSo) {
  test::TempDir dir;
  test::write_file(dir / "collector.sqlite", "");  // an empty database: no tables to read
  LocalCommands commands(dir.path());
  EXPECT_EQ(commands.error_of("stats_models", week()), "Vigil's local data couldn't be read.");
}

TEST_F(StatsCommands, AJobThatThrowsAnswersTheCrashSentenceAndLaterCallsWork) {
  std::vector<PanicInfo> panics;
  const PanicHook previous = take_panic_hook();
  set_panic_hook([&](const PanicInfo& info) { panics.push_back(info); });
  std::atomic<int> zone_lookups{0};
  LocalCommands commands(store_.dir().path(), [&](app::local::LocalCommandDeps& deps) {
    deps.local_zone = [&]() -> LocalZone {
      if (zone_lookups++ == 0) panic("the zone table is broken");
      return LocalZone::none();
    };
  });
  EXPECT_EQ(commands.error_of("stats_overview", week()), "Something went wrong reading local data.");
  EXPECT_TRUE(commands.call("stats_overview", week()));
  EXPECT_TRUE(commands.call("stats_models", week()));
  commands.jobs().join();
  set_panic_hook(previous);
  ASSERT_EQ(panics.size(), 1u);
  EXPECT_EQ(panics[0].payload, "the zone table is broken");
}

TEST_F(StatsCommands, AJobDroppedUnrunStillAnswers) {
  LocalCommands dropping(store_.dir().path(), [](app::local::LocalCommandDeps& deps) {
    deps.post_blocking = [](std::function<void()>) {};
  });
  EXPECT_EQ(dropping.error_of("stats_models", week()), "Something went wrong reading local data.");
}

TEST_F(StatsCommands, CallsAtOnceEachAnswer) {
  std::vector<std::thread> callers;
  std::atomic<int> answered{0};
  for (const char* command :
       {"stats_overview", "stats_models", "stats_projects", "list_sessions", "stats_models"}) {
    callers.emplace_back([&, command] {
      if (commands_.call(command, week())) ++answered;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(answered, 5);
}

}  // namespace
}  // namespace vigil
