#include "base/time.hpp"

#include <date/date.h>
#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <type_traits>

namespace vigil {
namespace {

using std::chrono::floor;

struct Fields {
  date::year_month_day ymd;
  date::hh_mm_ss<std::chrono::milliseconds> hms;
};

Fields split(SysTime t) {
  const auto ms = floor<std::chrono::milliseconds>(t);
  const auto day = floor<date::days>(ms);
  return {date::year_month_day{day}, date::hh_mm_ss<std::chrono::milliseconds>{ms - day}};
}

// The texts have one fixed shape, so they are written digit by digit into a buffer of that shape
// (fmt's general formatting was a measurable share of every record read).
void put2(char* p, unsigned v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
}

// "YYYY-MM-DDTHH:" into out[0..14). Years outside 0..9999 keep fmt's form ("-001", "10000"), so
// they are written through fmt and the text grows past the fixed shape.
std::string date_hour_text(const Fields& f, std::size_t tail) {
  const int year = static_cast<int>(f.ymd.year());
  const auto month = static_cast<unsigned>(f.ymd.month());
  const auto day = static_cast<unsigned>(f.ymd.day());
  const auto hour = static_cast<unsigned>(f.hms.hours().count());
  if (year < 0 || year > 9999) {
    std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:", year, month, day, hour);
    out.resize(out.size() + tail);
    return out;
  }
  std::string out(14 + tail, '\0');
  char* p = out.data();
  const auto y = static_cast<unsigned>(year);
  put2(p, y / 100);
  put2(p + 2, y % 100);
  p[4] = '-';
  put2(p + 5, month);
  p[7] = '-';
  put2(p + 8, day);
  p[10] = 'T';
  put2(p + 11, hour);
  p[13] = ':';
  return out;
}

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

static_assert(std::is_same_v<SysTime::duration, std::chrono::nanoseconds>);

// The instant `seconds` + `frac` after the epoch, when the clock holds it. The formatters round
// down, so for the clock's first instants they write a moment of its first hour before it; such a
// moment reads as the first instant, so that every text they write reads back.
std::optional<SysTime> clock_instant(std::chrono::seconds seconds, std::chrono::nanoseconds frac) {
  std::int64_t ns = 0;
  if (!__builtin_mul_overflow(seconds.count(), std::int64_t{1'000'000'000}, &ns) &&
      !__builtin_add_overflow(ns, frac.count(), &ns)) {
    return SysTime{std::chrono::nanoseconds{ns}};
  }
  const auto first_hour = std::chrono::floor<std::chrono::hours>(SysTime::min()).time_since_epoch();
  if (seconds.count() < 0 && seconds >= first_hour) return SysTime::min();
  return std::nullopt;
}

}  // namespace

std::string format_ms_utc(SysTime t) {
  const auto f = split(t);
  std::string out = date_hour_text(f, 10);
  char* p = out.data() + out.size() - 10;
  put2(p, static_cast<unsigned>(f.hms.minutes().count()));
  p[2] = ':';
  put2(p + 3, static_cast<unsigned>(f.hms.seconds().count()));
  p[5] = '.';
  const auto ms = static_cast<unsigned>(f.hms.subseconds().count());
  p[6] = static_cast<char>('0' + ms / 100);
  put2(p + 7, ms % 100);
  p[9] = 'Z';
  return out;
}

std::string format_sec_utc(SysTime t) {
  const auto f = split(t);
  std::string out = date_hour_text(f, 6);
  char* p = out.data() + out.size() - 6;
  put2(p, static_cast<unsigned>(f.hms.minutes().count()));
  p[2] = ':';
  put2(p + 3, static_cast<unsigned>(f.hms.seconds().count()));
  p[5] = 'Z';
  return out;
}

namespace {

std::string minute_key(const Fields& f, unsigned minute) {
  std::string out = date_hour_text(f, 6);
  char* p = out.data() + out.size() - 6;
  put2(p, minute);
  p[2] = ':';
  p[3] = '0';
  p[4] = '0';
  p[5] = 'Z';
  return out;
}

}  // namespace

std::string hour_key(SysTime t) {
  return minute_key(split(t), 0);
}

std::string quarter_key(SysTime t) {
  const auto f = split(t);
  return minute_key(f, static_cast<unsigned>(f.hms.minutes().count()) / 15 * 15);
}

std::optional<SysTime> parse_rfc3339(std::string_view s) {
  // The fixed-width fields are checked by hand so that date's lenient parser cannot accept
  // one-digit months or trailing junk; the calendar arithmetic is date's.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  const date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(mo)},
                                 date::day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;

  std::size_t pos = 19;
  std::chrono::nanoseconds frac{0};
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    std::int64_t ns = 0;
    int used = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (used < 9) {
        ns = ns * 10 + (s[pos] - '0');
        ++used;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
    for (; used < 9; ++used) ns *= 10;
    frac = std::chrono::nanoseconds{ns};
  }
  if (pos >= s.size()) return std::nullopt;
  std::chrono::minutes offset{0};
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh = 0, om = 0;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = std::chrono::hours{oh} + std::chrono::minutes{om};
    if (s[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  // A leap second (":60") is folded onto the next second, as the system clock has no room for it.
  // Four-digit years in seconds fit 64 bits with room to spare; the instant is then checked against
  // the clock's range (nanoseconds in 64 bits: 1677-09-21 to 2262-04-11 UTC) rather than wrapped.
  const std::chrono::seconds utc = date::sys_days{ymd}.time_since_epoch() + std::chrono::hours{h} +
                                   std::chrono::minutes{mi} + std::chrono::seconds{sec} - offset;
  return clock_instant(utc, frac);
}

std::optional<std::string> format_time(std::int64_t unix_ms) {
  constexpr std::int64_t kDayMs = 86'400'000;
  constexpr std::int64_t kFirstDay = date::sys_days{date::year::min() / 1 / 1}.time_since_epoch().count();
  constexpr std::int64_t kLastDay = date::sys_days{date::year::max() / 12 / 31}.time_since_epoch().count();
  // Floor division: -1 ms is the last second of the day before.
  std::int64_t day = unix_ms / kDayMs;
  std::int64_t ms_of_day = unix_ms % kDayMs;
  if (ms_of_day < 0) {
    ms_of_day += kDayMs;
    --day;
  }
  if (day < kFirstDay || day > kLastDay) return std::nullopt;
  const date::year_month_day ymd{date::sys_days{date::days{static_cast<int>(day)}}};
  const auto second = ms_of_day / 1000;
  const int year = static_cast<int>(ymd.year());
  const auto rest =
      fmt::format("-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), second / 3600, second / 60 % 60, second % 60);
  if (year >= 0 && year <= 9999) return fmt::format("{:04d}{}", year, rest);
  return fmt::format("{:+05d}{}", year, rest);
}

std::int64_t to_unix_ms(SysTime t) {
  return floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

SysTime from_unix_ms(std::int64_t ms) {
  return SysTime{std::chrono::milliseconds{ms}};
}

}  // namespace vigil
