#pragma once
// UTC time texts as the store and the service use them. Every text has one fixed shape, so text
// comparison orders them by time and substrings pick their parts.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vigil {

using SysTime = std::chrono::system_clock::time_point;
using Millis = std::chrono::sys_time<std::chrono::milliseconds>;

// Time-dependent logic takes one of these so tests can fix "now".
using Clock = std::function<SysTime()>;
inline SysTime system_now() {
  return std::chrono::system_clock::now();
}

// "%Y-%m-%dT%H:%M:%S%.3fZ", milliseconds truncated (never rounded).
std::string format_ms_utc(SysTime t);
// "%Y-%m-%dT%H:%M:%SZ", seconds truncated.
std::string format_sec_utc(SysTime t);
// "%Y-%m-%dT%H:00:00Z".
std::string hour_key(SysTime t);
// The hour key with the minutes rounded down to 00, 15, 30 or 45.
std::string quarter_key(SysTime t);

// RFC 3339 date-time: "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)", 't'/'z' and a blank for 'T'
// accepted as RFC 3339 allows. Fractions beyond nanoseconds are truncated. None for anything else.
std::optional<SysTime> parse_rfc3339(std::string_view text);

// "%Y-%m-%dT%H:%M:%SZ" of any Unix-millisecond count, the instant rounded down to its second (also
// before 1970). Years outside 0..9999 carry their sign and at least four digits, as ISO 8601
// expanded years; none beyond the years -32767..32767 that the calendar library represents.
// Unlike format_sec_utc it does not go through the nanosecond system clock, so no count wraps.
std::optional<std::string> format_time(std::int64_t unix_ms);

// Milliseconds since the Unix epoch, and back.
std::int64_t to_unix_ms(SysTime t);
SysTime from_unix_ms(std::int64_t ms);

}  // namespace vigil
