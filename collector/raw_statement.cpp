/*
 * Runs the plain SQLite prepare, step and bind calls, turning every failing result code into
 * SQLiteCpp's exception built from the database handle.
 */
#include "collector/raw_statement.hpp"

#include <SQLiteCpp/Exception.h>

namespace vigil {

RawStatement prepare_raw(SQLite::Database& db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  const int rc = sqlite3_prepare_v2(db.getHandle(), sql, -1, &st, nullptr);
  // Owned before the check, so a statement left by a failed prepare is still finalized as the
  // exception unwinds.
  RawStatement owned(st);
  if (rc != SQLITE_OK) throw SQLite::Exception(db.getHandle(), rc);
  return owned;
}

bool step_raw(SQLite::Database& db, sqlite3_stmt* st) {
  const int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw SQLite::Exception(db.getHandle(), rc);
}

void bind_raw_text(SQLite::Database& db, sqlite3_stmt* st, int index, std::string_view text) {
  // SQLITE_STATIC makes SQLite keep the pointer without copying the bytes.
  const int rc = sqlite3_bind_text(st, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  if (rc != SQLITE_OK) throw SQLite::Exception(db.getHandle(), rc);
}

}  // namespace vigil
