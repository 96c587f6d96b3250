/*
 * Reads columns from a SQLiteCpp statement only when their stored type is the one asked for.
 * Otherwise it throws an SQLite::Exception that names the type, index and column. The optional
 * readers return nullopt for NULL before any type check. text repairs bad UTF-8 through
 * lossy_utf8, while stored_text returns the stored bytes untouched.
 */
#include "collector/outbox_columns.hpp"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Exception.h>
#include <fmt/format.h>

#include "base/utf8.hpp"

namespace vigil::outbox {
namespace {

// NULL, or any type code other than the four listed, is reported as "Null".
const char* type_name(int type) {
  if (type == SQLite::INTEGER) return "Integer";
  if (type == SQLite::FLOAT) return "Real";
  if (type == SQLite::TEXT) return "Text";
  if (type == SQLite::BLOB) return "Blob";
  return "Null";
}

[[noreturn]] void wrong_type(SQLite::Statement& q, int index, int type) {
  throw SQLite::Exception(fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type), index,
                                      q.getColumnName(index)));
}

}  // namespace

std::string text(SQLite::Statement& q, int index) {
  return lossy_utf8(stored_text(q, index));
}

std::string stored_text(SQLite::Statement& q, int index) {
  const auto col = q.getColumn(index);
  if (col.getType() != SQLite::TEXT) wrong_type(q, index, col.getType());
  // The length comes from getBytes, so bytes after an embedded NUL are kept.
  return std::string(col.getText(), static_cast<std::size_t>(col.getBytes()));
}

std::optional<std::string> opt_text(SQLite::Statement& q, int index) {
  if (q.getColumn(index).isNull()) return std::nullopt;
  return text(q, index);
}

std::int64_t integer(SQLite::Statement& q, int index) {
  const auto col = q.getColumn(index);
  if (col.getType() != SQLite::INTEGER) wrong_type(q, index, col.getType());
  return col.getInt64();
}

std::optional<std::int64_t> opt_integer(SQLite::Statement& q, int index) {
  if (q.getColumn(index).isNull()) return std::nullopt;
  return integer(q, index);
}

}  // namespace vigil::outbox
