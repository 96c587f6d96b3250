#include "collector/util/whitespace.hpp"

#include <utf8proc.h>

#include <cstddef>

namespace vigil {
namespace {

// Length of the white-space character at `pos`, or 0 when it is anything else.
std::size_t space_at(std::string_view text, std::size_t pos) {
  const auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) return ((c >= 0x09 && c <= 0x0D) || c == 0x20) ? 1 : 0;
  utf8proc_int32_t cp = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                  static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  if (n <= 0) return 0;
  return is_unicode_space(static_cast<char32_t>(cp)) ? static_cast<std::size_t>(n) : 0;
}

// Length of the character at `pos` (1 for a byte that does not start valid UTF-8).
std::size_t char_len(std::string_view text, std::size_t pos) {
  if (static_cast<unsigned char>(text[pos]) < 0x80) return 1;
  utf8proc_int32_t cp = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                  static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  return n <= 0 ? 1 : static_cast<std::size_t>(n);
}

}  // namespace

bool is_unicode_space(char32_t cp) {
  if ((cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85) return true;
  if (cp < 0x80) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

std::string_view trim_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const auto n = space_at(text, start);
    if (n == 0) break;
    start += n;
  }
  // Scanning forward keeps multi-byte decoding simple; the end is the end of the last visible char.
  std::size_t end = start;
  for (std::size_t pos = start; pos < text.size();) {
    const auto n = space_at(text, pos);
    if (n > 0) {
      pos += n;
    } else {
      pos += char_len(text, pos);
      end = pos;
    }
  }
  return text.substr(start, end - start);
}

std::string fold_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto n = space_at(text, pos);
    if (n > 0) {
      pending_blank = !out.empty();
      pos += n;
      continue;
    }
    if (pending_blank) out.push_back(' ');
    pending_blank = false;
    const auto len = char_len(text, pos);
    out.append(text.substr(pos, len));
    pos += len;
  }
  return out;
}

}  // namespace vigil
