#pragma once
// The records that the affected sessions own (`kOwnedRecords`), summed in one pass both by quarter
// hour (the rows of `usage_q`) and by hour (the counts of `usage_hourly`). The sums are exactly
// what SQLite's GROUP BY and the store's saturating `sat_sum` give over the same rows; a row
// outside what the pass sums exactly gives no sums at all, and the caller then asks SQLite. The pass spares
// the re-aggregation a temporary table of every owned record and two sorts of it.
#include <SQLiteCpp/Database.h>

#include <map>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "collector/reaggregate.hpp"

namespace vigil {

// A key's texts borrowed from a row being read.
struct HourlyKeyView {
  std::string_view session_id;
  std::string_view hour;
  std::string_view model;
  std::string_view tier;
  std::string_view route;
};

// Orders keys as SQLite's BINARY collation orders texts (bytes compared unsigned, then length),
// and finds stored keys by borrowed texts.
struct HourlyKeyLess {
  using is_transparent = void;
  bool operator()(const HourlyKey& a, const HourlyKey& b) const { return a < b; }
  bool operator()(const HourlyKey& a, const HourlyKeyView& b) const;
  bool operator()(const HourlyKeyView& a, const HourlyKey& b) const;
};

using HourlyTotals = std::map<HourlyKey, HourlyCounts, HourlyKeyLess>;

struct OwnedSums {
  // By (session, quarter-hour start as `usage_q` writes it, model, tier, route); records without
  // a time have no quarter.
  HourlyTotals quarters;
  // By (session, hour, model, tier, route).
  HourlyTotals hours;
};

// Runs `kOwnedRecords` for the tool (`temp.aff` and `temp.alone` filled by the caller). None when
// a row holds a key that is not text, a count that is not an integer, a time whose quarter is not
// two ASCII digits at the place `usage_q`'s expression cuts it from. Sums stop at the 64-bit limit.
Result<std::optional<OwnedSums>> sum_owned_records(SQLite::Database& db, std::string_view tool);

}  // namespace vigil
