#include "collector/lookback.hpp"

#include <algorithm>
#include <chrono>

namespace vigil {

SysTime lookback_start(SysTime now, std::uint32_t lookback_days) {
  using std::chrono::seconds;
  const seconds span = seconds(86'400) * std::max<std::uint32_t>(lookback_days, 1);
  // In the clock's own ticks (nanoseconds) a span of 106,752 days or more does not fit 64 bits, so
  // the arithmetic is done in whole seconds and the fraction of `now` added back at the end.
  const auto earliest = std::chrono::ceil<seconds>(SysTime::min().time_since_epoch());
  const auto whole = std::chrono::floor<seconds>(now);
  if (whole.time_since_epoch() - earliest <= span) return SysTime(earliest);
  return SysTime(whole - span) + (now - whole);
}

}  // namespace vigil
