/*
 * Scans the raw text once before parsing, tracking only string state and bracket depth, and
 * reports the first NUL or the first bracket past max_nesting.
 */
#include "base/json_parse.hpp"

#include <fmt/format.h>

namespace vigil {

std::optional<std::string> json_text_fault(std::string_view text, std::size_t max_nesting) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') return fmt::format("the JSON text holds a NUL byte at offset {}", i);
    if (in_string) {
      if (c == '\\') {
        // The escaped byte cannot close the string; a NUL there is still refused.
        if (i + 1 < text.size() && text[i + 1] == '\0') continue;
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > max_nesting) return fmt::format("the JSON text nests deeper than {} levels", max_nesting);
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

}  // namespace vigil
