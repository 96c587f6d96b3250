#pragma once
// Strict column reads for the outbox: what goes to the service must have the type the format
// says. A wrong type throws SQLite::Exception, which the operation's sql_guard turns into its
// error. Text that is not UTF-8 comes back with U+FFFD in place of each bad byte: refusing it would
// hold the tool's whole upload back for ever, and the cuts by characters need valid text.
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vigil::outbox {

std::string text(SQLite::Statement& q, int index);
// The text's bytes exactly as stored, for matching against other columns; never sent.
std::string stored_text(SQLite::Statement& q, int index);
std::optional<std::string> opt_text(SQLite::Statement& q, int index);
std::int64_t integer(SQLite::Statement& q, int index);
std::optional<std::int64_t> opt_integer(SQLite::Statement& q, int index);

}  // namespace vigil::outbox
