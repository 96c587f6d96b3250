#pragma once
// The one parse of a whole JSON text that came from outside Vigil: a service answer, the update
// manifest, the price list, a settings or reading file, Claude Code's status-line input, a message
// from the page. Every such text goes through `parse_json`, so that each of them is refused the
// same way when it is hostile:
//   - nesting deeper than kMaxJsonNesting is refused before any value is built: nlohmann's values
//     copy, compare and print themselves recursively, so a deep value would end the process;
//   - a NUL byte anywhere is refused: nlohmann takes it as the end of the input, so `{"a":1}\0junk`
//     would pass as valid although no JSON reader after us accepts it;
//   - anything but white space after the value is refused (nlohmann's own strict mode).
// Include only from .cpp files: it brings nlohmann's whole header.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace vigil {

// How deep arrays and objects may nest in a parsed text: the collector's readers' limit. No
// assistant's record, answer of the service or file of Vigil's comes near it.
inline constexpr std::size_t kMaxJsonNesting = 512;

// Why `text` must not be handed to the parser (too deep, or a NUL byte), or none when it may be.
// One linear pass over the bytes; on a valid JSON text the nesting it counts is exact.
std::optional<std::string> json_text_fault(std::string_view text, std::size_t max_nesting = kMaxJsonNesting);

// `text` parsed whole as a `J` (Json, which keeps key order, or nlohmann::json), with `watch` seeing
// each parse event as nlohmann's callbacks do. An invalid_input error says why a text is refused.
template <class J = Json>
Result<J> parse_json_as(std::string_view text, const typename J::parser_callback_t& watch = nullptr,
                        std::size_t max_nesting = kMaxJsonNesting) {
  if (auto fault = json_text_fault(text, max_nesting))
    return fail(ErrorKind::invalid_input, std::move(*fault));
  try {
    J value = J::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/true);
    if (value.is_discarded()) return fail(ErrorKind::invalid_input, "the JSON text was refused");
    return value;
  } catch (const typename J::exception& e) {  // syntax errors, and numbers beyond the float range
    return fail(ErrorKind::invalid_input, e.what());
  }
}

// The common case: a Json, or none when the text is not one acceptable JSON value.
inline std::optional<Json> parse_json(std::string_view text) {
  auto value = parse_json_as<Json>(text);
  if (!value) return std::nullopt;
  return *std::move(value);
}

}  // namespace vigil
