#include "base/local_time.hpp"

#include <date/tz.h>

#include <cstdlib>
#include <limits>

namespace vigil {
namespace {

constexpr std::int64_t kSecondMs = 1'000;
constexpr std::int64_t kHourSeconds = 3'600;
constexpr std::int64_t kDaySeconds = 86'400;
constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kProbeMs = 7'200'000;  // into the day that starts at b, past any shift
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The calendar the date library handles safely (its years run to ±32,767, its day counts are
// 32-bit); instants beyond take the UTC fallbacks.
constexpr int kMinYear = -30'000;
constexpr int kMaxYear = 30'000;
constexpr std::int64_t epoch_ms_of(int y) {
  using namespace std::chrono;
  return duration_cast<milliseconds>(sys_days{year{y} / January / 1}.time_since_epoch()).count();
}
constexpr std::int64_t kMinLocalMs = epoch_ms_of(kMinYear);
constexpr std::int64_t kMaxLocalMs = epoch_ms_of(kMaxYear);

// Quotient rounded toward minus infinity (b > 0).
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// The largest multiple of `unit` at or below `t`, clamped to the 64-bit range.
std::int64_t floor_to(std::int64_t t, std::int64_t unit) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(floor_div(t, unit), unit, &out)) return kMin;
  return out;
}

std::int64_t add_clamped(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMax : kMin;
  return out;
}

// Seconds of the local clock since 1970-01-01T00:00 local, or none when `t` cannot be converted.
std::optional<std::int64_t> local_seconds_of(const LocalZone& zone, std::int64_t t) {
  if (zone.zone() == nullptr || t < kMinLocalMs || t > kMaxLocalMs) return std::nullopt;
  const std::int64_t secs = floor_div(t, kSecondMs);
  try {
    const auto info = zone.zone()->get_info(date::sys_seconds{std::chrono::seconds{secs}});
    return secs + info.offset.count();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::chrono::year_month_day local_date_of(std::int64_t local_seconds) {
  using namespace std::chrono;
  return year_month_day{sys_days{days{floor_div(local_seconds, kDaySeconds)}}};
}

}  // namespace

LocalZone LocalZone::current() {
  if (const char* tz = std::getenv("TZ"); tz != nullptr) {
    std::string_view name(tz);
    if (name.starts_with(':')) name.remove_prefix(1);
    // A path into the zone folder names the zone after that folder.
    if (const auto at = name.find("zoneinfo/"); name.starts_with('/') && at != std::string_view::npos) {
      name.remove_prefix(at + 9);
    }
    if (name.empty()) return none();
    return named(name).value_or(none());
  }
  try {
    return LocalZone(date::current_zone());
  } catch (const std::exception&) {
    return none();
  }
}

std::optional<LocalZone> LocalZone::named(std::string_view name) {
  try {
    return LocalZone(date::locate_zone(std::string(name)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string LocalZone::name() const {
  return zone_ == nullptr ? std::string("UTC") : std::string(zone_->name());
}

std::int64_t local_hour_start(const LocalZone& zone, std::int64_t t) {
  const auto local = local_seconds_of(zone, t);
  if (!local) return floor_to(t, kHourMs);
  const std::int64_t into_hour = *local - floor_div(*local, kHourSeconds) * kHourSeconds;
  return floor_to(t, kSecondMs) - into_hour * kSecondMs;
}

std::int64_t local_midnight(const LocalZone& zone, std::int64_t t) {
  const std::int64_t fallback = floor_to(t, kDayMs);
  const auto local = local_seconds_of(zone, t);
  if (!local) return fallback;
  return date_midnight(zone, local_date_of(*local)).value_or(fallback);
}

std::optional<std::int64_t> date_midnight(const LocalZone& zone, std::chrono::year_month_day day) {
  if (zone.zone() == nullptr || !day.ok()) return std::nullopt;
  const int y = static_cast<int>(day.year());
  if (y < kMinYear || y > kMaxYear) return std::nullopt;
  const auto days = std::chrono::sys_days{day}.time_since_epoch().count();
  const date::local_seconds midnight{std::chrono::seconds{days * kDaySeconds}};
  try {
    const auto info = zone.zone()->get_info(midnight);
    if (info.result == date::local_info::nonexistent) return std::nullopt;
    // Unique, or the first of two: the earlier instant is the one under the offset before the change.
    return (midnight.time_since_epoch().count() - info.first.offset.count()) * kSecondMs;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::int64_t next_day_start(const LocalZone& zone, std::int64_t b) {
  const std::int64_t fallback = add_clamped(b, kDayMs);
  if (b > kMax - kProbeMs) return fallback;
  const auto local = local_seconds_of(zone, b + kProbeMs);
  if (!local) return fallback;
  const auto next =
      std::chrono::year_month_day{std::chrono::sys_days{local_date_of(*local)} + std::chrono::days{1}};
  const auto m = date_midnight(zone, next);
  return m && *m > b ? *m : fallback;
}

}  // namespace vigil
