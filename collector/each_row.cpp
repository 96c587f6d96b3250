#include "collector/each_row.hpp"

#include <SQLiteCpp/Exception.h>

#include <exception>
#include <string>

namespace vigil {

namespace {

constexpr const char* kRowFunction = "vigil_each_row";
// The visit travels with each statement as a bound pointer of this type, so the function itself is
// registered once per connection and holds nothing that could outlive a read.
constexpr const char* kSinkType = "vigil_row_sink";

struct RowSink {
  RowVisitor visitor;
  void* visit;
  std::exception_ptr failure;
};

void sink_step(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto* sink = argc > 0 ? static_cast<RowSink*>(sqlite3_value_pointer(argv[0], kSinkType)) : nullptr;
  if (sink == nullptr) {
    sqlite3_result_error(ctx, "vigil_each_row called without its sink", -1);
    return;
  }
  try {
    sink->visitor(sink->visit, RowValues(argv + 1, static_cast<std::size_t>(argc - 1)));
  } catch (...) {
    // Nothing may unwind through SQLite's frames: the failure is kept and the query stopped.
    sink->failure = std::current_exception();
    sqlite3_result_error(ctx, "row visitor failed", -1);
  }
}

void sink_final(sqlite3_context* ctx) {
  sqlite3_result_null(ctx);
}

// As prepare_raw, the failure given back instead of thrown: the first read on a connection fails
// to prepare for want of the function.
RawStatement prepare(sqlite3* db, const std::string& sql, int& rc) {
  sqlite3_stmt* prepared = nullptr;
  rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &prepared, nullptr);
  return RawStatement(prepared);
}

}  // namespace

void each_row_through(SQLite::Database& db, std::string_view columns, std::string_view rest,
                      RowVisitor visitor, void* visit) {
  sqlite3* handle = db.getHandle();
  std::string sql;
  sql.reserve(columns.size() + rest.size() + 48);
  sql.append("SELECT ").append(kRowFunction).append("(?1, ");  // ?1: the sink
  sql.append(columns).append(") ").append(rest);
  int rc = SQLITE_OK;
  RawStatement st = prepare(handle, sql, rc);
  if (rc != SQLITE_OK) {
    // The first read on this connection: the function is registered and the query prepared again.
    // Any other failure fails again, and that is what is thrown.
    (void)sqlite3_create_function_v2(handle, kRowFunction, -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                     nullptr, sink_step, sink_final, nullptr);
    st = prepare(handle, sql, rc);
    if (rc != SQLITE_OK) throw SQLite::Exception(handle, rc);
  }
  RowSink sink{visitor, visit, nullptr};
  rc = sqlite3_bind_pointer(st.get(), 1, &sink, kSinkType, nullptr);
  if (rc != SQLITE_OK) throw SQLite::Exception(handle, rc);
  rc = sqlite3_step(st.get());
  if (rc == SQLITE_ROW) rc = sqlite3_step(st.get());
  if (sink.failure) std::rethrow_exception(sink.failure);
  if (rc != SQLITE_DONE) throw SQLite::Exception(handle, rc);
}

}  // namespace vigil
