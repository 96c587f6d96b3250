#pragma once
// A message the page posts through the bridge (app/shell/bridge.hpp), as JSON text:
//   {"cmd": "<command text>", "args": <any JSON value>, "key": "<page key>"}
// Read before the access gate, which decides from the key and the command.
// Include only from .cpp files: it brings nlohmann's whole header.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace vigil::app::context {

struct PageMessage {
  std::optional<std::string> key;      // the page key it carries; none unless a text
  std::optional<std::string> command;  // none: no call the bridge would send ("invalid message")
  Json args = Json::object();          // {} when absent or null
};

// Any text reads as a message: what is not one JSON object (deep nesting and NUL bytes included,
// base/json_parse.hpp) reads as a message with neither key nor command.
PageMessage read_page_message(std::string_view json_text);

}  // namespace vigil::app::context
