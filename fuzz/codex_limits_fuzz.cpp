// Codex's rate-limit readings: a session file's lines (newest first, as the view reads its tail)
// and each line taken as an app server's answer. Every window read is at 0 to 100 % used, has a
// label, and a window already reset shows 0 % without a reset time.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/local/codex_probe.hpp"
#include "collector/insights/codex_limits.hpp"
#include "collector/insights/json_line.hpp"
#include "fuzz_input.hpp"

namespace {

constexpr std::int64_t kNow = 1'767'225'600'000;

void check(const std::optional<vigil::LimitsReading>& reading) {
  if (!reading) return;
  VIGIL_FUZZ_CHECK(!reading->windows.empty() && reading->windows.size() <= 2);
  for (const auto& window : reading->windows) {
    VIGIL_FUZZ_CHECK(window.used_pct >= 0 && window.used_pct <= 100);
    VIGIL_FUZZ_CHECK(!window.label.empty());
    if (window.resets_at) VIGIL_FUZZ_CHECK(*window.resets_at > kNow);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  std::vector<std::string> lines;
  fuzz::for_each_line(fuzz::text_of(data, size), [&](std::string_view line) { lines.emplace_back(line); });
  std::vector<std::string> newest_first(lines.rbegin(), lines.rend());
  check(codex_rate_limits_in_file(newest_first, kNow));

  for (const std::string& line : lines) {
    const auto value = insights::parse_json_line(line);
    if (!value) continue;
    // An answer {"id": 2, "result": {"rateLimits": ...}}, or the object itself.
    const Json* result = insights::member(*value, "result");
    const Json* limits = result != nullptr ? insights::member(*result, "rateLimits") : nullptr;
    check(app::local::app_server_limits(limits != nullptr ? *limits : *value, kNow));
    check(limit_windows(*value, kNow - 1000, kNow));
  }
  return 0;
}
