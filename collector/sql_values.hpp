#pragma once
// Values in and out of SQLite statements. An empty optional is SQL NULL both ways.
#include <cstdint>
#include <optional>
#include <string>

#include "collector/tokens.hpp"

namespace SQLite {
class Statement;
class Column;
}  // namespace SQLite

namespace vigil {

void bind_opt(SQLite::Statement& st, int index, const std::optional<std::string>& value);
void bind_opt(SQLite::Statement& st, int index, const std::optional<std::int64_t>& value);

// Binds the six counters to the parameters `first` to `first + 5`, in the order of `TokenCounts`.
void bind_tokens(SQLite::Statement& st, int first, const TokenCounts& tokens);

std::optional<std::string> opt_text(const SQLite::Column& column);
std::optional<std::int64_t> opt_int(const SQLite::Column& column);

}  // namespace vigil
