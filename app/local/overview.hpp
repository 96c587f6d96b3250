#pragma once
// The overview screen's figures for one filter: totals over the range, the same usage cut into
// local hours (ranges up to 48 hours) or local days, a table per tool, the distinct local clock
// hours with usage, the tools that left data in the store and when each tool was last active.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/local_time.hpp"
#include "collector/insights/input.hpp"

namespace vigil::app::local {

struct TokenTotals {
  std::int64_t input = 0;
  std::int64_t output = 0;
  std::int64_t cache_read = 0;
  std::int64_t cache_write = 0;  // cw5 + cw1h
  std::int64_t reasoning = 0;
};

struct Bucket {
  std::int64_t start = 0;  // a local hour start or local midnight; the bucket reaches the next start
  std::optional<double> cost_usd;
  std::int64_t tokens = 0;
  std::int64_t requests = 0;
  std::map<std::string, double> by_tool;  // unrounded cost of each tool with rows here (0 when unpriced)
};

struct ToolOverview {
  std::string tool;
  std::optional<double> cost_usd;
  std::int64_t tokens = 0;
  std::uint64_t sessions = 0;  // distinct root sessions
  std::int64_t requests = 0;
  std::uint64_t active_hours = 0;
  std::int64_t cache_read = 0;
};

struct StatsOverview {
  std::optional<double> cost_usd;
  std::int64_t unpriced_tokens = 0;
  TokenTotals tokens;
  std::uint64_t sessions = 0;  // distinct (tool, root session)
  std::int64_t requests = 0;
  std::uint64_t active_hours = 0;
  std::string bucket;                 // "hour" or "day"
  std::vector<Bucket> buckets;        // ascending by start
  std::vector<ToolOverview> by_tool;  // ascending by tool name
  std::vector<std::string> tools_detected;
  std::map<std::string, std::int64_t> tools_last_active;
};

// Ranges up to this long are cut into hours, longer ones into days.
inline constexpr std::uint64_t kHourBucketSpanMs = 172'800'000;
// Ranges longer than this start their days at the first matching row rather than at `from`.
inline constexpr std::uint64_t kAnchoredSpanMs = 34'560'000'000;
// Empty buckets laid out before the rows are counted; rows beyond add buckets of their own.
inline constexpr std::size_t kMaxEmptyBuckets = 2000;

// Requires filter.from < filter.to (the command checks the range first). Any 64-bit `from` and
// `to` are handled without overflow.
StatsOverview stats_overview(const LocalData& data, const PriceList& prices, const Filter& filter,
                             const LocalZone& zone);

}  // namespace vigil::app::local
