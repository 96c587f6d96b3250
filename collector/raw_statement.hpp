#pragma once
// A statement stepped through the plain SQLite calls, for reads of many rows: SQLiteCpp's column
// objects each share the statement's ownership, which over 100,000 rows of a dozen columns costs
// more than the reads. Failures throw as SQLiteCpp's do, for `sql_guard` to catch.
#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <memory>
#include <string_view>

namespace vigil {

struct StatementFinalizer {
  void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using RawStatement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

RawStatement prepare_raw(SQLite::Database& db, const char* sql);

// Whether the statement is on a row; a failure part-way through throws.
bool step_raw(SQLite::Database& db, sqlite3_stmt* st);

// Binds a text that outlives the statement's run.
void bind_raw_text(SQLite::Database& db, sqlite3_stmt* st, int index, std::string_view text);

}  // namespace vigil
