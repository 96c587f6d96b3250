#pragma once
// `sat_sum(x)`: SQL's SUM(x), except that a sum of integers past the 64-bit range stays at the
// range's limit instead of failing the whole statement with "integer overflow". Token counts come
// from other programs' files and may be as large as any 64-bit value; the collector's counters
// saturate, and so must every sum of them in SQL, or one such record would fail every query over
// its rows, and with them every scan. NULLs are skipped and a non-integer makes the sum a floating-
// point one, as with SUM; the sum of no rows is NULL.
namespace SQLite {
class Database;
}

namespace vigil {

// Registers `sat_sum` on the connection; every connection that opens the store has it.
void add_saturating_sum(SQLite::Database& db);

}  // namespace vigil
