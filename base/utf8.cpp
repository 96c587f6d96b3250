/*
 * Decodes UTF-8 a character at a time through utf8proc and validates whole texts: a short
 * all-ASCII text is accepted by OR-ing its bytes, and anything else goes to simdjson's validator.
 * lossy_utf8 copies valid text unchanged and otherwise walks it with utf8_char_at.
 */
#include "base/utf8.hpp"

#include <simdjson.h>
#include <utf8proc.h>

#include <cstdint>
#include <cstring>

namespace vigil {

Utf8Char utf8_char_at(std::string_view text, std::size_t at) {
  const auto b0 = static_cast<unsigned char>(text[at]);
  if (b0 < 0x80) return {b0, 1};
  utf8proc_int32_t cp = -1;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                  static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
  // A failed decode consumes exactly one byte, so the walk resumes at the next byte and each
  // invalid byte gets its own U+FFFD.
  if (n <= 0) return {-1, 1};
  return {cp, static_cast<std::size_t>(n)};
}

bool is_valid_utf8(std::string_view text) {
  // Most texts checked are short (ids, names, times) and ASCII: eight bytes at a time is cheaper
  // for them than the vector validator's set-up, which long texts are worth.
  constexpr std::size_t kShortText = 128;
  if (text.size() <= kShortText) {
    std::size_t i = 0;
    std::uint64_t high = 0;
    for (; i + 8 <= text.size(); i += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + i, 8);
      high |= word;
    }
    for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
    // With no high bit set the text is pure ASCII. Any high bit falls through to the full
    // validator rather than failing here.
    if ((high & 0x8080808080808080ULL) == 0) return true;
  }
  return simdjson::validate_utf8(text.data(), text.size());
}

std::string lossy_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char ch = utf8_char_at(text, at);
    if (ch.cp < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text, at, ch.size);
    }
    at += ch.size;
  }
  return out;
}

std::size_t char_boundary_before(std::string_view text, std::size_t pos) {
  while (pos > 0 && pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}

}  // namespace vigil
