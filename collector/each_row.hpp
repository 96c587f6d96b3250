#pragma once
// Reads of many rows: each row of a query handed to a visitor as an array of SQLite values. SQLite
// passes the rows as the arguments of an aggregate over the query, so the reader neither steps to
// each row nor looks each column up through the API (each look-up enters and leaves the
// connection's API guard); over 100,000 rows of a dozen columns those look-ups were a sixth of the
// read. A compound query read this way may be planned worse as the aggregate's subquery; such
// queries are stepped (collector/raw_statement.hpp).
#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <memory>
#include <span>
#include <string_view>
#include <type_traits>

#include "collector/raw_statement.hpp"

namespace vigil {

// One row's values in the order the columns were named; valid only during the visit.
using RowValues = std::span<sqlite3_value* const>;
using RowVisitor = void (*)(void* visit, RowValues row);

void each_row_through(SQLite::Database& db, std::string_view columns, std::string_view rest,
                      RowVisitor visitor, void* visit);

// Visits each row of "SELECT <columns> <rest>" in the order that query gives them. `rest` is a
// FROM clause with what may follow it but GROUP BY, HAVING, ORDER BY or LIMIT (the aggregate would
// take those as its own), and neither names parameters (the read binds its own). A failure of the query
// throws as SQLiteCpp does, after the rows visited until then; what the visitor throws ends the query and is
// thrown again. The connection must be the calling thread's alone while this runs.
template <class Visit>
void each_row(SQLite::Database& db, std::string_view columns, std::string_view rest, Visit&& visit) {
  each_row_through(
      db, columns, rest,
      [](void* v, RowValues row) { (*static_cast<std::remove_reference_t<Visit>*>(v))(row); },
      static_cast<void*>(std::addressof(visit)));
}

}  // namespace vigil
