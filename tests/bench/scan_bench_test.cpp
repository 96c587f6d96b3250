// The scan benchmark run as it is measured: the real program over a small home in a temp folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "base/time.hpp"
#include "platform/process.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace vigil {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string assistant_line(const std::string& ts, const std::string& id, std::int64_t input,
                           std::int64_t output) {
  return json{{"type", "assistant"},
              {"uuid", id + ts},
              {"timestamp", ts},
              {"requestId", "req-" + id},
              {"message",
               {{"id", id},
                {"model", "claude-test"},
                {"usage", {{"input_tokens", input}, {"output_tokens", output}}},
                {"content", json::array({{{"type", "text"}, {"text", "ok"}}})}}}}
             .dump() +
         "\n";
}

// A store whose hourly rows add up past the 64-bit range (one hour already at the limit) still
// gives its totals: they stay at the limit, as the store's own sums do, instead of the query
// failing on "integer overflow".
TEST(ScanBench, TotalsStayAtTheLimitOverASaturatedHour) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  test::TempDir dir;
  const SysTime hour = std::chrono::floor<std::chrono::hours>(std::chrono::system_clock::now()) - 3h;
  const auto at = [&](std::chrono::minutes m) { return format_ms_utc(hour + m); };
  dir.write("claude/projects/p/huge.jsonl",
            assistant_line(at(10min), "m1", kMax - 5, 1) + assistant_line(at(12min), "m2", kMax - 5, 1));
  dir.write("claude/projects/p/normal.jsonl", assistant_line(at(70min), "m3", 10, 20));

  // Only the folders written above are read: every variable that names another one is removed.
  platform::ProcessRequest run{
      .program = VIGIL_BENCH_SCAN,
      .args = {"--store", (dir / "store").string(), "--no-git", "--totals"},
      .env = test::environment_with({{"HOME", (dir / "home").string()},
                                     {"CLAUDE_CONFIG_DIR", (dir / "claude").string()},
                                     {"CODEX_HOME", (dir / "codex").string()},
                                     {"XDG_CONFIG_HOME", ""},
                                     {"XDG_DATA_HOME", ""}}),
      .timeout = 120s};
  const platform::ProcessResult bench = platform::run_process(run);
  ASSERT_TRUE(bench.succeeded()) << "end " << static_cast<int>(bench.end) << ", exit " << bench.exit_code;

  const std::string& printed = bench.output;
  const json result = json::parse(printed, nullptr, false);
  ASSERT_TRUE(result.is_object()) << printed;
  EXPECT_EQ(result["usage_records"], 3) << printed;
  const json& claude = result["totals"]["claude_code"];
  EXPECT_EQ(claude["requests"], 3) << printed;
  EXPECT_EQ(claude["input"], kMax) << printed;
  EXPECT_EQ(claude["output"], 22) << printed;
  EXPECT_EQ(claude["cache_read"], 0) << printed;
}

}  // namespace
}  // namespace vigil
