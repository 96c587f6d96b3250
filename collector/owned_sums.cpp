#include "collector/owned_sums.hpp"

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <tuple>
#include <utility>

#include "collector/raw_statement.hpp"
#include "collector/sql_guard.hpp"
#include "collector/store.hpp"
#include "collector/tokens.hpp"

namespace vigil {
namespace {

auto tied(const HourlyKey& k) {
  return std::tuple<std::string_view, std::string_view, std::string_view, std::string_view, std::string_view>(
      k.session_id, k.hour, k.model, k.tier, k.route);
}
auto tied(const HourlyKeyView& k) {
  return std::tie(k.session_id, k.hour, k.model, k.tier, k.route);
}

HourlyKey owned_key(const HourlyKeyView& k) {
  return HourlyKey{std::string(k.session_id), std::string(k.hour), std::string(k.model), std::string(k.tier),
                   std::string(k.route)};
}

// `usage_q`'s quarter of a time text, as its SQL cuts it: the first fourteen characters, the
// minute's two characters as an integer rounded down to a multiple of 15, then ":00Z". Taken only
// where characters are bytes and the minute is two digits (SQL's text functions count characters
// and stop at a NUL; its integer cast reads other minute texts its own way).
bool quarter_of(std::string_view ts, std::array<char, 20>& out) {
  if (ts.size() < 16) return false;
  for (std::size_t i = 0; i < 16; ++i) {
    const auto c = static_cast<unsigned char>(ts[i]);
    if (c == 0 || c >= 0x80) return false;
  }
  const char tens = ts[14];
  const char ones = ts[15];
  if (tens < '0' || tens > '9' || ones < '0' || ones > '9') return false;
  const int minute = (tens - '0') * 10 + (ones - '0');
  const int start = minute / 15 * 15;
  std::copy(ts.begin(), ts.begin() + 14, out.begin());
  out[14] = static_cast<char>('0' + start / 10);
  out[15] = static_cast<char>('0' + start % 10);
  out[16] = ':';
  out[17] = '0';
  out[18] = '0';
  out[19] = 'Z';
  return true;
}

// Adds a row to its group, saturating as `sat_sum` does. Counts are never negative here, so a sum
// reaches the limit in every order of adding or in none, and SQL and this pass agree.
void add_row(HourlyCounts& into, const std::array<std::int64_t, 6>& counts) {
  TokenCounts& t = into.tokens;
  std::int64_t* sums[] = {&t.input, &t.output, &t.cache_read, &t.cw5, &t.cw1h, &t.reasoning};
  for (std::size_t i = 0; i < counts.size(); ++i) *sums[i] = sat_add(*sums[i], counts[i]);
  ++into.requests;  // no more rows than the 64-bit row ids number
}

// One group map with the group of the previous row remembered: an owned record mostly falls into
// the group of the record before it.
class Groups {
 public:
  explicit Groups(HourlyTotals& totals) : totals_(totals) {}

  HourlyCounts& at(const HourlyKeyView& key) {
    if (last_ != totals_.end() && tied(last_->first) == tied(key)) return last_->second;
    last_ = totals_.find(key);
    if (last_ == totals_.end()) last_ = totals_.emplace(owned_key(key), HourlyCounts{}).first;
    return last_->second;
  }

 private:
  HourlyTotals& totals_;
  HourlyTotals::iterator last_ = totals_.end();
};

}  // namespace

bool HourlyKeyLess::operator()(const HourlyKey& a, const HourlyKeyView& b) const {
  return tied(a) < tied(b);
}
bool HourlyKeyLess::operator()(const HourlyKeyView& a, const HourlyKey& b) const {
  return tied(a) < tied(b);
}

Result<std::optional<OwnedSums>> sum_owned_records(SQLite::Database& db, std::string_view tool) {
  return sql_guard([&]() -> std::optional<OwnedSums> {
    const RawStatement st = prepare_raw(db, kOwnedRecords);
    sqlite3_stmt* raw = st.get();
    bind_raw_text(db, raw, 1, tool);
    OwnedSums sums;
    Groups quarters(sums.quarters);
    Groups hours(sums.hours);
    std::array<char, 20> quarter{};
    std::array<std::int64_t, 6> counts{};
    while (step_raw(db, raw)) {
      // Columns: session_id, ts, hour, model, tier, route, then the six counts.
      const auto session = raw_text_at(raw, 0), hour = raw_text_at(raw, 2), model = raw_text_at(raw, 3),
                 tier = raw_text_at(raw, 4), route = raw_text_at(raw, 5);
      if (!session || !hour || !model || !tier || !route) return std::nullopt;
      for (int i = 0; i < 6; ++i) {
        sqlite3_value* v = sqlite3_column_value(raw, 6 + i);
        if (sqlite3_value_type(v) != SQLITE_INTEGER) return std::nullopt;
        counts[static_cast<std::size_t>(i)] = sqlite3_value_int64(v);
        if (counts[static_cast<std::size_t>(i)] < 0) return std::nullopt;
      }
      add_row(hours.at({*session, *hour, *model, *tier, *route}), counts);

      sqlite3_value* ts = sqlite3_column_value(raw, 1);
      if (sqlite3_value_type(ts) == SQLITE_NULL) continue;  // no quarter, as `usage_q`'s WHERE has it
      const auto ts_text = raw_text_at(raw, 1);
      if (!ts_text || !quarter_of(*ts_text, quarter)) return std::nullopt;
      const std::string_view q(quarter.data(), quarter.size());
      add_row(quarters.at({*session, q, *model, *tier, *route}), counts);
    }
    return sums;
  });
}

}  // namespace vigil
