/*
 * Checks that format_time turns Unix milliseconds into RFC 3339 UTC text. It rounds down to whole
 * seconds even below zero, gives a sign to years outside 0000 to 9999, and returns nullopt past
 * the calendar's last representable year.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "base/time.hpp"

namespace vigil {
namespace {

// Rounding goes toward earlier seconds, not toward zero. For example, -1001 ms is -1.001 s, which
// floors to -2 s and gives 23:59:58, while -1000 lands exactly on 23:59:59.
TEST(FormatTime, WritesWholeSecondsRoundedDownOverTheCalendarsFullRange) {
  constexpr std::int64_t kDay = 86'400'000;
  constexpr std::int64_t k10000 = 253'402'300'800'000;  // 10000-01-01T00:00:00Z
  constexpr std::int64_t kYear0 = -62'167'219'200'000;  // 0000-01-01T00:00:00Z
  const struct {
    std::int64_t ms;
    std::optional<std::string> text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1999, "1970-01-01T00:00:01Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {-1000, "1969-12-31T23:59:59Z"},
      {-1001, "1969-12-31T23:59:58Z"},
      {1'709'596'800'000 + 7 * 3'600'000 + 8 * 60'000 + 9'000 + 999, "2024-03-05T07:08:09Z"},
      {k10000 - 1, "9999-12-31T23:59:59Z"},
      {k10000, "+10000-01-01T00:00:00Z"},
      {kYear0, "0000-01-01T00:00:00Z"},
      {kYear0 - 1, "-0001-12-31T23:59:59Z"},
      {kYear0 - 365 * kDay, "-0001-01-01T00:00:00Z"},  // year -1 is no leap year
      {std::numeric_limits<std::int64_t>::max(), std::nullopt},
      {std::numeric_limits<std::int64_t>::min(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(format_time(c.ms), c.text) << c.ms;
}

TEST(FormatTime, TheLastRepresentableYearIsWrittenAndTheDayAfterIsNot) {
  // 32767-12-31, the calendar library's last day, and the day after it.
  const std::int64_t last_day = 971'890'963'200'000 - 86'400'000;
  EXPECT_EQ(format_time(last_day + 86'399'999), "+32767-12-31T23:59:59Z");
  // One millisecond past the last day's final second gives nullopt rather than a wrapped or
  // clamped text.
  EXPECT_EQ(format_time(last_day + 86'400'000), std::nullopt);
}

}  // namespace
}  // namespace vigil
