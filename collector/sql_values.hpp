#pragma once
// Optional values in and out of SQLite statements: an empty optional is SQL NULL both ways.
#include <cstdint>
#include <optional>
#include <string>

namespace SQLite {
class Statement;
class Column;
}  // namespace SQLite

namespace vigil {

void bind_opt(SQLite::Statement& st, int index, const std::optional<std::string>& value);
void bind_opt(SQLite::Statement& st, int index, const std::optional<std::int64_t>& value);

std::optional<std::string> opt_text(const SQLite::Column& column);
std::optional<std::int64_t> opt_int(const SQLite::Column& column);

}  // namespace vigil
