#pragma once
// Editing one member of a JSON document as text, so that every other byte stays as the user wrote
// it: the other members, their order, white space, number spellings and escapes. Claude Code's
// settings file is the user's own; Vigil changes its status-line entry and nothing else.
//
// Every function here takes text that a JSON parser has already accepted; positions are byte
// offsets into it.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace vigil::app::local {

struct JsonMember {
  std::string key;            // decoded
  std::size_t key_begin = 0;  // the key's opening quote
  std::size_t key_end = 0;    // just past its closing quote
  std::size_t value_begin = 0;
  std::size_t value_end = 0;  // just past the value
};

struct JsonObjectText {
  std::size_t open = 0;             // the '{'
  std::size_t close = 0;            // the matching '}'
  std::vector<JsonMember> members;  // in the text's order, repeated keys included

  // The last member named `key` (the one a JSON reader keeps), or null.
  const JsonMember* find(std::string_view key) const;
};

// Where the document's one value starts, after a byte-order mark and white space.
std::size_t json_value_start(std::string_view text);

// The object whose '{' is at `open`.
JsonObjectText scan_json_object(std::string_view text, std::size_t open);

// How new text is laid out so that it looks like the rest of the document: indented with the
// document's own unit (two spaces when it shows none) or compact when the document is on one line.
struct JsonLayout {
  bool multiline = true;
  std::string unit = "  ";
  std::string colon = ": ";
};
JsonLayout detect_json_layout(std::string_view text);

// `value` as JSON text for a place whose line is indented by `indent`. Text that is not valid
// UTF-8 has each bad byte replaced by U+FFFD.
std::string render_json(const Json& value, const JsonLayout& layout, std::string_view indent);

// Sets member `key` of the object at `open` to the JSON text `value_text`: in its place when it
// exists (the last of repeated keys), else appended as the last member. Answers the new text.
std::string set_json_member_text(std::string_view text, std::size_t open, std::string_view key,
                                 std::string_view value_text, const JsonLayout& layout);

// Sets member `key` to `value`, rendered for its place.
std::string set_json_member(std::string_view text, std::size_t open, std::string_view key, const Json& value,
                            const JsonLayout& layout);

// Removes every member `key` of the object at `open`, with its separator; the others stay as
// they were. A member appended by set_json_member and removed again leaves the original text.
std::string remove_json_member(std::string_view text, std::size_t open, std::string_view key);

}  // namespace vigil::app::local
