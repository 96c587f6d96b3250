// Local hour starts, midnights and day steps across daylight-saving changes, in zones with whole,
// half and three-quarter hour offsets, and at the ends of the 64-bit range.
#include "base/local_time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "base/time.hpp"

namespace vigil {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using std::chrono::year_month_day;

std::int64_t ms(const char* rfc3339) {
  return to_unix_ms(parse_rfc3339(rfc3339).value());
}

LocalZone zone(const char* name) {
  auto z = LocalZone::named(name);
  if (!z) throw std::runtime_error(std::string("zone not installed: ") + name);
  return *z;
}

year_month_day ymd(int y, unsigned m, unsigned d) {
  return year_month_day{year{y}, month{m}, day{d}};
}

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(LocalTime, HourStartsFollowTheLocalClock) {
  struct Case {
    const char* zone;
    const char* at;
    const char* hour_start;
  };
  const Case cases[] = {
      // Whole-hour zones across both changes.
      {"Europe/Berlin", "2024-03-31T01:30:00.250Z", "2024-03-31T01:00:00Z"},  // 03:30 CEST
      {"Europe/Berlin", "2024-10-27T00:30:00Z", "2024-10-27T00:00:00Z"},      // first 02:30
      {"Europe/Berlin", "2024-10-27T01:30:00Z", "2024-10-27T01:00:00Z"},      // second 02:30
      {"America/New_York", "2024-03-10T07:30:00Z", "2024-03-10T07:00:00Z"},   // 03:30 EDT
      {"America/New_York", "2024-11-03T05:59:59.999Z", "2024-11-03T05:00:00Z"},
      // Half-hour offsets: the local full hour is not the UTC one.
      {"Asia/Kolkata", "2024-01-01T00:00:00Z", "2023-12-31T23:30:00Z"},
      {"Australia/Lord_Howe", "2024-06-01T00:00:00Z", "2024-05-31T23:30:00Z"},  // +10:30
      {"Australia/Lord_Howe", "2024-01-01T00:10:00Z", "2024-01-01T00:00:00Z"},  // +11
      // 02:45 just after Lord Howe's half-hour jump: 45 minutes off the instant.
      {"Australia/Lord_Howe", "2024-10-05T15:45:00Z", "2024-10-05T15:00:00Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(local_hour_start(zone(c.zone), ms(c.at)), ms(c.hour_start)) << c.zone << " " << c.at;
  }
}

TEST(LocalTime, MidnightsAndDayStepsAcrossChanges) {
  struct Case {
    const char* zone;
    const char* inside;    // an instant of the day
    const char* midnight;  // its local midnight
    const char* next;      // the next day's start
  };
  const Case cases[] = {
      {"Europe/Berlin", "2024-03-31T12:00:00Z", "2024-03-30T23:00:00Z", "2024-03-31T22:00:00Z"},  // 23 h
      {"Europe/Berlin", "2024-10-27T12:00:00Z", "2024-10-26T22:00:00Z", "2024-10-27T23:00:00Z"},  // 25 h
      {"America/New_York", "2024-03-10T12:00:00Z", "2024-03-10T05:00:00Z", "2024-03-11T04:00:00Z"},
      {"America/New_York", "2024-11-03T12:00:00Z", "2024-11-03T04:00:00Z", "2024-11-04T05:00:00Z"},
      {"Australia/Lord_Howe", "2024-10-06T01:00:00Z", "2024-10-05T13:30:00Z", "2024-10-06T13:00:00Z"},
      {"Australia/Lord_Howe", "2024-04-07T01:00:00Z", "2024-04-06T13:00:00Z", "2024-04-07T13:30:00Z"},
      {"Asia/Kolkata", "2024-01-01T00:00:00Z", "2023-12-31T18:30:00Z", "2024-01-01T18:30:00Z"},
      // Havana's clocks go back from 01:00 to 00:00: the earlier of the two midnights.
      {"America/Havana", "2024-11-03T12:00:00Z", "2024-11-03T04:00:00Z", "2024-11-04T05:00:00Z"},
  };
  for (const Case& c : cases) {
    const LocalZone z = zone(c.zone);
    EXPECT_EQ(local_midnight(z, ms(c.inside)), ms(c.midnight)) << c.zone << " " << c.inside;
    EXPECT_EQ(next_day_start(z, ms(c.midnight)), ms(c.next)) << c.zone << " " << c.midnight;
  }
}

TEST(LocalTime, SkippedMidnightFallsBackToTheUtcDayAndTheFullDay) {
  const LocalZone santiago = zone("America/Santiago");  // 2024-09-08 begins at 01:00
  EXPECT_EQ(date_midnight(santiago, ymd(2024, 9, 8)), std::nullopt);
  EXPECT_EQ(date_midnight(santiago, ymd(2024, 9, 9)), ms("2024-09-09T03:00:00Z"));
  EXPECT_EQ(local_midnight(santiago, ms("2024-09-08T04:30:00Z")), ms("2024-09-08T00:00:00Z"));
  EXPECT_EQ(next_day_start(santiago, ms("2024-09-07T04:00:00Z")), ms("2024-09-08T04:00:00Z"));
  EXPECT_EQ(date_midnight(santiago, ymd(2024, 2, 30)), std::nullopt);  // not a date
}

TEST(LocalTime, NoZoneAndFarInstantsTakeTheUtcFallbacksWithoutOverflow) {
  const LocalZone utc = LocalZone::none();
  EXPECT_EQ(local_hour_start(utc, ms("2024-06-01T10:59:59Z")), ms("2024-06-01T10:00:00Z"));
  EXPECT_EQ(local_midnight(utc, -1), -86'400'000);
  EXPECT_EQ(next_day_start(utc, 0), 86'400'000);

  const LocalZone berlin = zone("Europe/Berlin");
  // The floor of the lowest instant lies below the 64-bit range: clamped, not wrapped.
  EXPECT_EQ(local_hour_start(berlin, kMin), kMin);
  EXPECT_EQ(local_midnight(berlin, kMin), kMin);
  EXPECT_EQ(local_hour_start(berlin, kMax), kMax - kMax % 3'600'000);
  EXPECT_EQ(local_midnight(berlin, kMax), kMax - kMax % 86'400'000);
  EXPECT_EQ(next_day_start(berlin, kMax - 1000), kMax);
  EXPECT_EQ(next_day_start(berlin, kMin), kMin + 86'400'000);
}

TEST(LocalTime, CurrentZoneFollowsTz) {
  const char* before = std::getenv("TZ");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  const struct Case {
    const char* tz;
    const char* name;
  } cases[] = {
      {"Asia/Kolkata", "Asia/Kolkata"},
      {":Europe/Berlin", "Europe/Berlin"},
      {"/usr/share/zoneinfo/America/New_York", "America/New_York"},
      {"", "UTC"},
      {"Not/AZone", "UTC"},
  };
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    EXPECT_EQ(LocalZone::current().name(), c.name) << c.tz;
  }
  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

}  // namespace
}  // namespace vigil
