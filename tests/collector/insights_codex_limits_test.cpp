#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "collector/insights/codex_limits.hpp"
#include "insights_fixtures.hpp"

namespace vigil {
namespace {

using test::TempDir;
using test::write_file;
using testing::jsonl;
using testing::set_mtime;

constexpr std::int64_t kReadAt = 1'700'000'000'000;  // ms
constexpr std::int64_t kNow = kReadAt + 60'000;

std::optional<LimitWindow> primary_of(const char* window_json) {
  const auto reading =
      limit_windows(Json::parse(std::string(R"({"primary":)") + window_json + "}"), kReadAt, kNow);
  if (!reading) {
    return std::nullopt;
  }
  EXPECT_EQ(reading->windows.size(), 1u);
  return reading->windows.front();
}

TEST(CodexLimits, LabelsWindowsByTheirLength) {
  struct Case {
    const char* minutes;
    const char* label;
  };
  const Case cases[] = {{"300", "5h"}, {"10080", "Week"}, {"20160", "2w"}, {"1440", "1d"}, {"4320", "3d"},
                        {"90", "90m"}, {"0", "5h"},       {"-60", "5h"},   {"60.0", "5h"}, {"null", "5h"}};
  for (const auto& c : cases) {
    const auto window =
        primary_of((std::string(R"({"used_percent":1,"window_minutes":)") + c.minutes + "}").c_str());
    ASSERT_TRUE(window.has_value()) << c.minutes;
    EXPECT_EQ(window->label, c.label) << c.minutes;
  }
  const auto secondary_only =
      limit_windows(Json::parse(R"({"secondary":{"used_percent":5},"plan_type":"plus"})"), kReadAt, kNow);
  ASSERT_TRUE(secondary_only.has_value());
  ASSERT_EQ(secondary_only->windows.size(), 1u);
  EXPECT_EQ(secondary_only->windows[0].label, "Week");
  EXPECT_EQ(secondary_only->plan, "plus");
  EXPECT_EQ(secondary_only->as_of, kReadAt);
}

TEST(CodexLimits, ResetTimesAndUsedShare) {
  struct Case {
    const char* window;
    double used;
    std::optional<std::int64_t> resets_at;
  };
  const Case cases[] = {
      {R"({"used_percent":12.5,"resets_at":1800000000})", 12.5, 1'800'000'000'000},
      {R"({"used_percent":12,"resets_at":1800000000123})", 12, 1'800'000'000'123},
      {R"({"used_percent":12,"resets_in_seconds":3600})", 12, kReadAt + 3'600'000},
      {R"({"used_percent":12,"resets_at":"soon","resets_in_seconds":3600})", 12, kReadAt + 3'600'000},
      {R"({"used_percent":104.5})", 100, std::nullopt},
      {R"({"used_percent":-3,"resets_at":1800000000})", 0, 1'800'000'000'000},
      // Reset before now: the window has started afresh since the reading.
      {R"({"used_percent":80,"resets_at":1699999999})", 0, std::nullopt},
      {R"({"used_percent":80,"resets_in_seconds":60})", 0, std::nullopt},
      {R"({"used_percent":80,"resets_at":-9223372036854775807})", 80, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto window = primary_of(c.window);
    ASSERT_TRUE(window.has_value()) << c.window;
    EXPECT_DOUBLE_EQ(window->used_pct, c.used) << c.window;
    EXPECT_EQ(window->resets_at, c.resets_at) << c.window;
  }
  EXPECT_FALSE(
      limit_windows(Json::parse(R"({"primary":{"used_percent":"5"},"secondary":{}})"), kReadAt, kNow));
  EXPECT_FALSE(limit_windows(Json::parse("[]"), kReadAt, kNow));
}

std::string limits_line(const char* timestamp, double used) {
  Json line{{"type", "event_msg"},
            {"payload", {{"type", "token_count"}, {"rate_limits", {{"primary", {{"used_percent", used}}}}}}}};
  if (timestamp != nullptr) {
    line["timestamp"] = timestamp;
  }
  return line.dump();
}

TEST(CodexLimits, NewestUsableLineOfTheNewestFile) {
  const std::vector<std::string> newest_first = {
      limits_line(nullptr, 90),  // no time: passed over
      R"({"timestamp":"2026-01-02T00:00:03Z","payload":{"rate_limits":{"primary":{}}}})",
      R"({"timestamp":"2026-01-02T00:00:02Z","payload":{"rate_limits":{"secondary":{"used_percent":40}}}})",
      limits_line("2026-01-02T00:00:01Z", 10),
  };
  const auto reading = codex_rate_limits_in_file(newest_first, kNow);
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(reading->windows[0].used_pct, 40);
  EXPECT_EQ(reading->as_of, 1767312002000);

  TempDir dir;
  const auto older = dir / "home/sessions/2026/01/01/rollout-a.jsonl";
  const auto newer = dir / "home2/sessions/2026/01/02/rollout-b.jsonl";
  write_file(older, jsonl({limits_line("2026-01-01T00:00:00Z", 25)}));
  write_file(newer, jsonl({limits_line("2026-01-02T00:00:00Z", 35)}));
  write_file(dir / "home/sessions/rollout-c.jsonl.zst", "not searched");
  write_file(dir / "home/sessions/1/2/3/4/5/rollout-deep.jsonl",
             jsonl({limits_line("2026-01-03T00:00:00Z", 1)}));
  set_mtime(older, std::chrono::seconds(-100));
  set_mtime(newer, std::chrono::seconds(-50));
  set_mtime(dir / "home/sessions/rollout-c.jsonl.zst", std::chrono::seconds(0));
  set_mtime(dir / "home/sessions/1/2/3/4/5/rollout-deep.jsonl", std::chrono::seconds(0));

  const std::vector<std::filesystem::path> homes = {dir / "home", dir / "home2", dir / "missing"};
  const auto found = codex_limits_from_sessions(homes, kNow);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->windows[0].used_pct, 35);

  // The newest file without a reading gives none, though an older file has one.
  write_file(newer, jsonl({R"({"type":"event_msg","payload":{"type":"agent_message","message":"hi"}})"}));
  set_mtime(newer, std::chrono::seconds(-10));
  EXPECT_FALSE(codex_limits_from_sessions(homes, kNow).has_value());
  EXPECT_FALSE(codex_limits_from_sessions({dir / "missing"}, kNow).has_value());
}

}  // namespace
}  // namespace vigil
