#include "collector/saturating_sum.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <cstdint>

#include "collector/tokens.hpp"

namespace vigil {
namespace {

// Zeroed by SQLite on a group's first row.
struct SumState {
  std::int64_t exact;  // the integers' sum, saturated
  double approx;       // every value's sum, for a sum that met a non-integer
  bool any;            // a value that was not NULL
  bool inexact;        // a value that was no integer
};

void sum_step(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* s = static_cast<SumState*>(sqlite3_aggregate_context(ctx, sizeof(SumState)));
  if (s == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  // As SUM reads its argument: a text or blob that looks like a number counts as that number.
  const int type = sqlite3_value_numeric_type(argv[0]);
  if (type == SQLITE_NULL) return;
  s->any = true;
  if (type == SQLITE_INTEGER) {
    const std::int64_t v = sqlite3_value_int64(argv[0]);
    s->exact = sat_add(s->exact, v);
    s->approx += static_cast<double>(v);
  } else {
    s->inexact = true;
    s->approx += sqlite3_value_double(argv[0]);
  }
}

void sum_final(sqlite3_context* ctx) {
  const auto* s = static_cast<SumState*>(sqlite3_aggregate_context(ctx, 0));
  if (s == nullptr || !s->any) {
    sqlite3_result_null(ctx);
  } else if (s->inexact) {
    sqlite3_result_double(ctx, s->approx);
  } else {
    sqlite3_result_int64(ctx, s->exact);
  }
}

}  // namespace

void add_saturating_sum(SQLite::Database& db) {
  const int rc = sqlite3_create_function_v2(db.getHandle(), "sat_sum", 1,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                            nullptr, sum_step, sum_final, nullptr);
  if (rc != SQLITE_OK) throw SQLite::Exception(db.getHandle(), rc);
}

}  // namespace vigil
