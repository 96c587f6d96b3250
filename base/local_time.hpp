#pragma once
// The computer's local time for the statistics: hour starts, midnights and day steps in the local
// time zone with its daylight-saving rules, as Unix milliseconds. The store's own time keys stay
// in UTC; only the views cut time locally. Where the local conversion fails (an instant beyond
// the calendar range, a midnight the clocks skip) the UTC hour or day stands in. Every function
// takes any 64-bit instant and never overflows: results beyond the 64-bit range are clamped to it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace vigil {

// A time zone of the system's zone database, or none at all (every conversion then fails and the
// functions answer the UTC hour or day). Cheap to copy; the zones live as long as the process.
class LocalZone {
 public:
  // The zone that `TZ` names (":Area/City", "Area/City" or a path into the zone folder), else the
  // one /etc/localtime points at; none when that names no known zone, or `TZ` is set but empty.
  static LocalZone current();
  // A zone by its IANA name ("Europe/Berlin"); none when the database does not hold it.
  static std::optional<LocalZone> named(std::string_view name);
  // No zone: the UTC fallbacks everywhere.
  static LocalZone none() { return LocalZone(nullptr); }

  // The zone's name, or "UTC" for none.
  std::string name() const;
  const date::time_zone* zone() const { return zone_; }

 private:
  explicit LocalZone(const date::time_zone* zone) : zone_(zone) {}
  const date::time_zone* zone_;
};

// The last instant at or before `t` at which the local clock showed a full hour: `t` to the second
// less the local minutes and seconds, so half-hour and 45-minute offsets come out right.
std::int64_t local_hour_start(const LocalZone& zone, std::int64_t t);

// The local midnight that starts the local date of `t` (the earlier one when 00:00 occurs twice);
// the UTC day start when that midnight does not exist or the conversion fails.
std::int64_t local_midnight(const LocalZone& zone, std::int64_t t);

// The instant at which the local clock shows 00:00:00 on `day`: the earlier of two, none when the
// clocks skip it (or the date is not a valid one of the zone's range).
std::optional<std::int64_t> date_midnight(const LocalZone& zone, std::chrono::year_month_day day);

// The start of the local day after the one that starts at `b`: the next local midnight, or
// b + 24 hours when that midnight does not exist or does not lie after `b`.
std::int64_t next_day_start(const LocalZone& zone, std::int64_t b);

}  // namespace vigil
