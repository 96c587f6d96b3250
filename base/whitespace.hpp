#pragma once
// Unicode white space (the White_Space property) on UTF-8 text. Bytes that are not valid UTF-8
// count as visible characters, so nothing is lost from text that a reader could not decode.
#include <string>
#include <string_view>

namespace vigil {

bool is_unicode_space(char32_t cp);

// The same for a byte below 0x80, which is a character of its own: text mostly ASCII is told apart
// without decoding.
inline bool is_ascii_space(unsigned char byte) {
  return byte == 0x20 || (byte >= 0x09 && byte <= 0x0D);
}

// The text without white space at either end.
std::string_view trim_space(std::string_view text);

// Whether any character of the text is white space.
bool has_space(std::string_view text);

// The pieces between runs of white space joined by single blanks; empty when nothing is visible.
std::string fold_space(std::string_view text);
// The same into `out`, replacing what it held (a buffer reused across many texts).
void fold_space(std::string_view text, std::string& out);

}  // namespace vigil
