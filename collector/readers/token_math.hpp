#pragma once
// Token arithmetic on counts taken from assistants' files: any 64-bit value may appear there, so
// sums and differences saturate instead of overflowing.
#include <cstdint>
#include <limits>

namespace vigil {

inline std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return r;
}

inline std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return r;
}

inline std::int64_t at_least_zero(std::int64_t v) {
  return v < 0 ? 0 : v;
}

}  // namespace vigil
