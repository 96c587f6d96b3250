#pragma once
// Walking UTF-8 text character by character. Bytes that are not valid UTF-8 are never dropped:
// each one stands for itself as a one-byte character without a code point.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vigil {

struct Utf8Char {
  std::int32_t cp;  // -1 for a byte that does not start a valid sequence
  std::size_t size;
};

// The character that starts at byte `at` (at < text.size()).
Utf8Char utf8_char_at(std::string_view text, std::size_t at);

bool is_valid_utf8(std::string_view text);

// The text with each byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// The last character boundary at or before byte `pos` (pos <= text.size()), so that a text cut
// there never ends inside a character.
std::size_t char_boundary_before(std::string_view text, std::size_t pos);

}  // namespace vigil
