/*
 * Converts optional values and token counters to and from SQLite statement parameters and result
 * columns, an empty optional standing for NULL either way.
 */
#include "collector/sql_values.hpp"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

namespace vigil {

void bind_opt(SQLite::Statement& st, int index, const std::optional<std::string>& value) {
  if (value) {
    st.bind(index, *value);
  } else {
    // Binding with no value sets NULL.
    st.bind(index);
  }
}

void bind_opt(SQLite::Statement& st, int index, const std::optional<std::int64_t>& value) {
  if (value) {
    st.bind(index, *value);
  } else {
    st.bind(index);
  }
}

// With first at 7, input binds to ?7 and reasoning to ?12; the statement's placeholders must
// follow this order.
void bind_tokens(SQLite::Statement& st, int first, const TokenCounts& tokens) {
  st.bind(first, tokens.input);
  st.bind(first + 1, tokens.output);
  st.bind(first + 2, tokens.cache_read);
  st.bind(first + 3, tokens.cw5);
  st.bind(first + 4, tokens.cw1h);
  st.bind(first + 5, tokens.reasoning);
}

std::optional<std::string> opt_text(const SQLite::Column& column) {
  if (column.isNull()) return std::nullopt;
  return column.getString();
}

std::optional<std::int64_t> opt_int(const SQLite::Column& column) {
  if (column.isNull()) return std::nullopt;
  return column.getInt64();
}

}  // namespace vigil
