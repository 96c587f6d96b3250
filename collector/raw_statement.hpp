#pragma once
// A statement stepped through the plain SQLite calls, for reads of many rows: SQLiteCpp's column
// objects each share the statement's ownership, which over 100,000 rows of a dozen columns costs
// more than the reads. Failures throw as SQLiteCpp's do, for `sql_guard` to catch.
#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <memory>
#include <optional>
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

// A text value's bytes; none for any other type (NULL included). Valid while the value is.
inline std::optional<std::string_view> value_text(sqlite3_value* v) {
  if (sqlite3_value_type(v) != SQLITE_TEXT) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(v)));
}

// A text column's bytes, valid until the next step; none for any other type (NULL included). The
// column is read through its value: one look-up instead of one per property, which over 100,000
// rows of a dozen columns is a measurable share of a read. Inline, as such reads call it per
// column of every row.
inline std::optional<std::string_view> raw_text_at(sqlite3_stmt* st, int col) {
  return value_text(sqlite3_column_value(st, col));
}

}  // namespace vigil
