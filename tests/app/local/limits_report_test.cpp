/*
 * Checks limits_report, which turns a limits view into the list a heartbeat carries. Only "ok"
 * entries with a writable reading time and at least one current 5h or Week window are kept,
 * renamed five_hour and seven_day. Times are written as RFC 3339 seconds and use is clamped. The
 * last test runs heartbeat_limits_job first without a store and then with an opened one and a live
 * codex reading.
 */
#include "app/local/limits_report.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "collector/store.hpp"
#include "support/temp_dir.hpp"

namespace vigil::app::local {
namespace {

// kAsOf ends in .999, and the report writes it as 11:59:59Z, so times are cut to whole seconds,
// not rounded.
constexpr std::int64_t kAsOf = 1'767'355'199'999;    // 2026-01-02T11:59:59.999Z
constexpr std::int64_t kResets = 1'767'369'600'000;  // 2026-01-02T16:00:00Z
// A millisecond count this large cannot be written as a date, so any entry or window that uses it
// is left out.
constexpr std::int64_t kUnwritable = std::numeric_limits<std::int64_t>::max();

// Builds an "ok" entry. as_of defaults to kAsOf, so only cases that pass another value exercise
// the reading time.
ToolLimits ok(std::string tool, std::vector<LimitWindow> windows, std::optional<std::int64_t> as_of = kAsOf,
              std::optional<std::string> plan = std::nullopt) {
  ToolLimits entry;
  entry.tool = std::move(tool);
  entry.plan = std::move(plan);
  entry.status = "ok";
  entry.windows = std::move(windows);
  entry.as_of = as_of;
  return entry;
}

TEST(LimitsReport, KeepsCurrentFiveHourAndWeeklyWindowsOfToolsWithAReading) {
  // The 5h window has zero use and no reset time, the shape of a window that has reset, and it is
  // left out. hook is set to show that it does not reach the report.
  auto claude = ok("claude_code", {{"5h", 0, std::nullopt}, {"Week", 7.5, kResets}}, kAsOf, "max");
  claude.hook = true;
  const LimitsView view = {
      limits_unavailable("copilot", "business", "Vigil can't read this tool's limits yet."),
      claude,
      ok("codex", {{"5h", 42, kResets + 1000}, {"1d", 10, kResets}}),
  };
  // copilot is dropped as unavailable. codex keeps only its 5h window, because "1d" is not a
  // reported length, and its reset of kResets + 1000 ms is written as 16:00:01Z. Use is written as
  // a float, so 42 becomes 42.0.
  EXPECT_EQ(limits_report(view).dump(),
            R"([{"tool":"claude_code","plan":"max","as_of":"2026-01-02T11:59:59Z","windows":[)"
            R"({"kind":"seven_day","used_pct":7.5,"resets_at":"2026-01-02T16:00:00Z"}]},)"
            R"({"tool":"codex","plan":null,"as_of":"2026-01-02T11:59:59Z","windows":[)"
            R"({"kind":"five_hour","used_pct":42.0,"resets_at":"2026-01-02T16:00:01Z"}]}])");
}

TEST(LimitsReport, LeavesOutWhatCannotBeReported) {
  const struct {
    const char* name;
    ToolLimits entry;
  } cases[] = {
      {"unavailable",
       limits_unavailable("claude_code", "pro", "Appears after your next Claude Code message.")},
      {"both windows reset", ok("claude_code", {{"5h", 0, std::nullopt}, {"Week", 0, std::nullopt}})},
      {"only other lengths", ok("codex", {{"1d", 10, kResets}, {"90m", 1, kResets}})},
      {"ok without a reading time", ok("codex", {{"5h", 10, kResets}}, std::nullopt)},
      {"reading time out of range", ok("codex", {{"5h", 10, kResets}}, kUnwritable)},
      {"reset time out of range", ok("codex", {{"5h", 10, kUnwritable}})},
      {"no windows", ok("codex", {})},
  };
  // Each entry on its own must give an empty array, so every reason for leaving an entry out is
  // tested in isolation.
  for (const auto& c : cases) EXPECT_EQ(limits_report({c.entry}).dump(), "[]") << c.name;
}

TEST(LimitsReport, UseIsLimitedToZeroToHundredAndUnknownWhenNotFinite) {
  const struct {
    double used;
    const char* written;
  } cases[] = {{150.0, "100.0"},
               {-3.0, "0.0"},
               {33.25, "33.25"},
               {std::nan(""), "null"},
               {std::numeric_limits<double>::infinity(), "null"}};
  // 150 is clamped to 100.0 and -3 to 0.0. NaN and infinity become null rather than being clamped
  // to a bound.
  for (const auto& c : cases) {
    const auto windows = limit_windows_report({{"5h", c.used, kResets}});
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]["used_pct"].dump(), c.written) << c.used;
  }
}

TEST(LimitsReport, HoldsAtMostTenToolsAndFourWindowsEach) {
  std::vector<LimitWindow> many;
  // Six alternating 5h and Week windows, all reportable. The report stops at four of them.
  for (int i = 0; i < 6; ++i) many.push_back({i % 2 == 0 ? "5h" : "Week", 1, kResets});
  many.insert(many.begin(), {"2d", 1, kResets});  // skipped windows do not count
  LimitsView view;
  // Twelve ok tools come after one unavailable entry. The unavailable entry is skipped without
  // taking a slot, and the first ten ok tools are kept in view order.
  for (int i = 0; i < 12; ++i) view.push_back(ok("tool" + std::to_string(i), many));
  view.insert(view.begin(),
              limits_unavailable("cursor", std::nullopt, "Cursor keeps its limits on its servers."));
  const auto report = limits_report(view);
  ASSERT_EQ(report.size(), 10u);
  EXPECT_EQ(report[0]["tool"], "tool0");
  EXPECT_EQ(report[9]["tool"], "tool9");
  EXPECT_EQ(report[0]["windows"].size(), 4u);
}

TEST(LimitsReport, TheHeartbeatGetsAnEmptyListWhenTheStoreCannotBeRead) {
  test::TempDir dir;
  const LimitsSources sources{
      .codex = std::make_shared<CodexProbeCache>([](std::int64_t) { return std::nullopt; }),
      .roots = [] { return ToolRoots{}; }};
  // No store exists in the folder yet, so the job answers an empty list rather than an error.
  EXPECT_EQ(heartbeat_limits_job(dir.path(), sources).dump(), "[]");

  // With a store and a live Codex reading, the job reports it.
  CollectorConfig config;
  config.data_dir = dir.path();
  config.roots = ToolRoots{};
  ASSERT_TRUE(open_store(config));
  // The probe's Week reading is stamped with the millisecond time the cache hands it, and now is
  // fixed at kAsOf, so as_of comes out as 11:59:59Z. The roots name the test folder as a codex
  // home.
  const LimitsSources with_codex{
      .codex = std::make_shared<CodexProbeCache>([](std::int64_t now) {
        return std::optional<LimitsReading>({{{"Week", 55, kResets}}, "plus", now});
      }),
      .roots =
          [&] {
            ToolRoots roots;
            roots.codex_homes = {dir.path()};
            return roots;
          },
      .now = [] { return from_unix_ms(kAsOf); }};
  EXPECT_EQ(heartbeat_limits_job(dir.path(), with_codex).dump(),
            R"([{"tool":"codex","plan":"plus","as_of":"2026-01-02T11:59:59Z","windows":[)"
            R"({"kind":"seven_day","used_pct":55.0,"resets_at":"2026-01-02T16:00:00Z"}]}])");
}

}  // namespace
}  // namespace vigil::app::local
