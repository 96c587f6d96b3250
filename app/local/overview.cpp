#include "app/local/overview.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "collector/insights/statistics.hpp"

namespace vigil::app::local {
namespace {

constexpr std::int64_t kHourMs = 3'600'000;

// The cost rule of every figure here: the priced rows' sum, shown as none only when some row
// without a price had tokens and no row had a price.
struct CostSum {
  double cost = 0;
  bool priced = false;
  bool unpriced = false;

  void add(const std::optional<double>& row_cost, std::int64_t tokens) {
    if (row_cost) {
      cost += *row_cost;
      priced = true;
    } else if (tokens > 0) {
      unpriced = true;
    }
  }
  std::optional<double> shown() const { return shown_cost(cost, priced, unpriced); }
};

struct BucketSum {
  CostSum cost;
  std::int64_t tokens = 0;
  std::int64_t requests = 0;
  std::map<std::string, double> by_tool;
};

struct ToolSum {
  CostSum cost;
  std::int64_t tokens = 0;
  std::int64_t requests = 0;
  std::int64_t cache_read = 0;
  std::unordered_set<std::string_view> roots;  // views into the rows' data
  std::unordered_set<std::int64_t> hours;
};

// What a row needs that depends only on its quarter or its session, worked out once: rows share
// their quarter starts with many other sessions' rows, and come in runs of one session.
class RowFacts {
 public:
  RowFacts(const LocalData& data, const LocalZone& zone, bool hours)
      : data_(data), zone_(zone), hours_(hours) {}

  // The row's local hour start and its own bucket start.
  std::pair<std::int64_t, std::int64_t> times(std::int64_t q) {
    auto [it, fresh] = times_.try_emplace(q);
    if (fresh) {
      const std::int64_t hour = local_hour_start(zone_, q);
      it->second = {hour, hours_ ? hour : local_midnight(zone_, q)};
    }
    return it->second;
  }

  // A view into the rows' data.
  std::string_view root(const QuarterRow& row) { return session_root(data_, row.tool, row.session_id); }

 private:
  const LocalData& data_;
  const LocalZone& zone_;
  bool hours_;
  std::unordered_map<std::int64_t, std::pair<std::int64_t, std::int64_t>> times_;
};

// Bucket starts laid out from `b` up to `to`, at most kMaxEmptyBuckets of them.
std::map<std::int64_t, BucketSum> empty_buckets(std::int64_t b, std::int64_t to, bool hours,
                                                const LocalZone& zone) {
  std::map<std::int64_t, BucketSum> out;
  while (b < to && out.size() < kMaxEmptyBuckets) {
    out.try_emplace(out.end(), b);
    if (hours) {
      // b < to, so b + 1 hour can only pass the 64-bit range where `to` lies within the last hour.
      if (b > std::numeric_limits<std::int64_t>::max() - kHourMs) break;
      b += kHourMs;
    } else {
      b = next_day_start(zone, b);
    }
  }
  return out;
}

}  // namespace

StatsOverview stats_overview(const LocalData& data, const PriceList& prices, const Filter& filter,
                             const LocalZone& zone) {
  PriceCache cache(prices);
  std::vector<const QuarterRow*> rows;
  for (const auto& row : data.rows) {
    if (row_matches(data, row, filter)) rows.push_back(&row);
  }

  // to > from, so the difference fits an unsigned 64-bit value whatever the two ends are.
  const std::uint64_t span = static_cast<std::uint64_t>(filter.to) - static_cast<std::uint64_t>(filter.from);
  const bool hours = span <= kHourBucketSpanMs;
  std::int64_t b = 0;
  if (span <= kAnchoredSpanMs) {
    b = hours ? local_hour_start(zone, filter.from) : local_midnight(zone, filter.from);
  } else {
    std::int64_t c = filter.to;
    if (!rows.empty()) {
      c = (*std::min_element(rows.begin(), rows.end(), [](const QuarterRow* x, const QuarterRow* y) {
            return x->q < y->q;
          }))->q;
    }
    b = local_midnight(zone, std::max(filter.from, c));
  }
  auto buckets = empty_buckets(b, filter.to, hours, zone);
  // Rows before the first bucket count in it; without buckets every row keeps its own start.
  const std::int64_t first =
      buckets.empty() ? std::numeric_limits<std::int64_t>::min() : buckets.begin()->first;

  StatsOverview out;
  CostSum total;
  // A tool's roots are the sessions of that tool, so the distinct (tool, root) pairs are counted
  // as the sum of the tools' roots, without a set of their own.
  std::map<std::string, ToolSum, std::less<>> tools;
  std::unordered_set<std::int64_t> all_hours;
  RowFacts facts(data, zone, hours);
  // Rows come in runs of one session (so of one tool and root) over neighbouring quarters: what
  // depends only on those is looked up when it changes, not per row.
  const QuarterRow* run = nullptr;
  ToolSum* tool = nullptr;
  std::int64_t last_hour = 0, last_tool_hour = 0;
  bool any_hour = false, any_tool_hour = false;
  BucketSum* bucket = nullptr;
  std::int64_t bucket_start = 0;
  double* bucket_tool = nullptr;
  for (const QuarterRow* row : rows) {
    const auto cost = add_usage(cache, *row);
    const std::int64_t t = view_tokens(*row);

    total.add(cost, t);
    if (!cost) out.unpriced_tokens = sat_add(out.unpriced_tokens, t);
    out.tokens.input = sat_add(out.tokens.input, row->tokens.input);
    out.tokens.output = sat_add(out.tokens.output, row->tokens.output);
    out.tokens.cache_read = sat_add(out.tokens.cache_read, row->tokens.cache_read);
    out.tokens.cache_write = sat_add(out.tokens.cache_write, sat_add(row->tokens.cw5, row->tokens.cw1h));
    out.tokens.reasoning = sat_add(out.tokens.reasoning, row->tokens.reasoning);
    out.requests = sat_add(out.requests, row->requests);

    const bool same_tool = run != nullptr && same_text(run->tool, row->tool);
    if (!same_tool || !same_text(run->session_id, row->session_id)) {
      run = row;
      const std::string_view root = facts.root(*row);
      if (!same_tool) {
        auto tool_it = tools.find(row->tool);
        if (tool_it == tools.end()) tool_it = tools.try_emplace(std::string(row->tool)).first;
        tool = &tool_it->second;
        any_tool_hour = false;
        bucket_tool = nullptr;
      }
      tool->roots.insert(root);
    }

    const auto [h, s] = facts.times(row->q);
    if (!any_hour || h != last_hour) all_hours.insert(h);
    if (!any_tool_hour || h != last_tool_hour) tool->hours.insert(h);
    any_hour = any_tool_hour = true;
    last_hour = last_tool_hour = h;

    const std::int64_t start = std::max(s, first);
    if (bucket == nullptr || start != bucket_start) {
      bucket = &buckets[start];  // map entries never move
      bucket_start = start;
      bucket_tool = nullptr;
    }
    bucket->cost.add(cost, t);
    bucket->tokens = sat_add(bucket->tokens, t);
    bucket->requests = sat_add(bucket->requests, row->requests);
    if (bucket_tool == nullptr) bucket_tool = &bucket->by_tool[std::string(row->tool)];
    *bucket_tool += cost.value_or(0.0);

    tool->cost.add(cost, t);
    tool->tokens = sat_add(tool->tokens, t);
    tool->requests = sat_add(tool->requests, row->requests);
    tool->cache_read = sat_add(tool->cache_read, row->tokens.cache_read);
  }

  out.cost_usd = total.shown();
  out.sessions = 0;
  for (const auto& [name, sum] : tools) out.sessions += sum.roots.size();
  out.active_hours = all_hours.size();
  out.bucket = hours ? "hour" : "day";
  out.buckets.reserve(buckets.size());
  for (auto& [start, sum] : buckets) {
    out.buckets.push_back(Bucket{start, sum.cost.shown(), sum.tokens, sum.requests, std::move(sum.by_tool)});
  }
  out.by_tool.reserve(tools.size());
  for (const auto& [name, sum] : tools) {
    out.by_tool.push_back(ToolOverview{name, sum.cost.shown(), sum.tokens, sum.roots.size(), sum.requests,
                                       sum.hours.size(), sum.cache_read});
  }
  out.tools_detected = data.tools;
  out.tools_last_active = last_active_by_tool(data, filter);
  return out;
}

}  // namespace vigil::app::local
