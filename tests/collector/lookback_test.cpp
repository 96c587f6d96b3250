#include "collector/lookback.hpp"

#include <gtest/gtest.h>

namespace vigil {
namespace {

using namespace std::chrono_literals;

TEST(LookbackStart, CountsWholeDaysBackAndClampsAtTheClocksStart) {
  const SysTime now = *parse_rfc3339("2026-03-01T10:00:00.123Z");
  EXPECT_EQ(lookback_start(now, 90), now - 90 * 24h);
  EXPECT_EQ(lookback_start(now, 0), now - 24h);
  // Spans too long for the clock's nanoseconds still count back exactly.
  EXPECT_EQ(format_ms_utc(lookback_start(now, 110'000)), "1724-12-29T10:00:00.123Z");
  EXPECT_EQ(format_ms_utc(lookback_start(now, 127'264)), "1677-09-22T10:00:00.123Z");
  // From here on the period reaches past the earliest instant the clock holds.
  const SysTime earliest = lookback_start(now, 4'294'967'295u);
  EXPECT_EQ(format_ms_utc(earliest), "1677-09-21T00:12:44.000Z");
  for (const std::uint32_t days : {127'266u, 365'000u})
    EXPECT_EQ(lookback_start(now, days), earliest) << days;
}

}  // namespace
}  // namespace vigil
