#pragma once
// Token counts, one request's or a sum of many, and the arithmetic of counts read from other
// programs' files (an assistant's token counts, git's line counts): any 64-bit value may appear
// there, so sums and differences saturate at the limits of int64 instead of overflowing. This is
// the one place that arithmetic lives.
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

// The six counters of usage, in the column order of `recs`, `usage_q` and `usage_hourly`.
struct TokenCounts {
  std::int64_t input = 0;  // uncached input
  std::int64_t output = 0;
  std::int64_t cache_read = 0;  // input read from the prompt cache
  std::int64_t cw5 = 0;         // cache writes with a five-minute lifetime
  std::int64_t cw1h = 0;        // cache writes with a one-hour lifetime
  std::int64_t reasoning = 0;   // the part of the output spent on reasoning

  // Field by field, saturating.
  TokenCounts& operator+=(const TokenCounts& o) {
    input = sat_add(input, o.input);
    output = sat_add(output, o.output);
    cache_read = sat_add(cache_read, o.cache_read);
    cw5 = sat_add(cw5, o.cw5);
    cw1h = sat_add(cw1h, o.cw1h);
    reasoning = sat_add(reasoning, o.reasoning);
    return *this;
  }
  friend TokenCounts operator+(TokenCounts a, const TokenCounts& b) { return a += b; }

  friend bool operator==(const TokenCounts&, const TokenCounts&) = default;
};

// A Claude request's cache writes: split by lifetime when the split holds tokens (its two counts,
// as written, sum above 0), otherwise all of `creation` as five-minute writes. Negative counts
// become 0 after the split is chosen.
struct CacheWriteSplit {
  std::int64_t five_minute = 0;
  std::int64_t one_hour = 0;
};
inline void set_cache_writes(TokenCounts& t, std::int64_t creation, const CacheWriteSplit* split) {
  if (split != nullptr && sat_add(split->five_minute, split->one_hour) > 0) {
    t.cw5 = at_least_zero(split->five_minute);
    t.cw1h = at_least_zero(split->one_hour);
  } else {
    t.cw5 = at_least_zero(creation);
    t.cw1h = 0;
  }
}

}  // namespace vigil
