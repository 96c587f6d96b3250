/*
 * Parses a page message leniently: a field is taken only when it has the expected JSON type, so a
 * bad or missing field keeps its default instead of failing the whole message.
 */
#include "app/context/page_message.hpp"

#include "base/json_parse.hpp"

namespace vigil::app::context {

PageMessage read_page_message(std::string_view json_text) {
  PageMessage message;
  auto parsed = parse_json(json_text);
  if (!parsed || !parsed->is_object()) return message;
  if (const auto key = parsed->find("key"); key != parsed->end() && key->is_string()) {
    message.key = key->get<std::string>();
  }
  if (const auto cmd = parsed->find("cmd"); cmd != parsed->end() && cmd->is_string()) {
    message.command = cmd->get<std::string>();
  }
  if (const auto args = parsed->find("args"); args != parsed->end() && !args->is_null()) {
    // args may be any non-null JSON value, and parsed is not used after this move.
    message.args = std::move(*args);
  }
  return message;
}

}  // namespace vigil::app::context
