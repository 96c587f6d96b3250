#include "base/whitespace.hpp"

#include <utf8proc.h>

#include <cstddef>

#include "base/utf8.hpp"

namespace vigil {
namespace {

// Length of the white-space character at `pos`, or 0 when it is anything else.
std::size_t space_at(std::string_view text, std::size_t pos) {
  const Utf8Char c = utf8_char_at(text, pos);
  return c.cp >= 0 && is_unicode_space(static_cast<char32_t>(c.cp)) ? c.size : 0;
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
  // An ASCII byte is always a character of its own (every byte of a multi-byte sequence is 0x80 or
  // above), so trailing ASCII is trimmed from the end without decoding the text before it; a
  // captured text of megabytes ending in a visible ASCII character is not decoded at all.
  std::size_t last = text.size();
  while (last > start) {
    const auto b = static_cast<unsigned char>(text[last - 1]);
    if (b >= 0x80) break;
    if (!is_unicode_space(b)) return text.substr(start, last - start);
    --last;
  }
  // Otherwise scanning forward keeps multi-byte decoding simple; the end is the end of the last
  // visible char.
  text = text.substr(0, last);
  std::size_t end = start;
  for (std::size_t pos = start; pos < text.size();) {
    const auto n = space_at(text, pos);
    if (n > 0) {
      pos += n;
    } else {
      pos += utf8_char_at(text, pos).size;
      end = pos;
    }
  }
  return text.substr(start, end - start);
}

bool has_space(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = utf8_char_at(text, pos);
    if (c.cp >= 0 && is_unicode_space(static_cast<char32_t>(c.cp))) return true;
    pos += c.size;
  }
  return false;
}

std::string fold_space(std::string_view text) {
  std::string out;
  fold_space(text, out);
  return out;
}

void fold_space(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  bool pending_blank = false;
  for (std::size_t pos = 0; pos < text.size();) {
    // Most text is ASCII: those bytes are told apart without decoding.
    const auto byte = static_cast<unsigned char>(text[pos]);
    Utf8Char c{byte, 1};
    if (byte >= 0x80) c = utf8_char_at(text, pos);
    if (c.cp >= 0 && is_unicode_space(static_cast<char32_t>(c.cp))) {
      pending_blank = !out.empty();
      pos += c.size;
      continue;
    }
    if (pending_blank) out.push_back(' ');
    pending_blank = false;
    if (c.size == 1) {
      out.push_back(static_cast<char>(byte));
    } else {
      out.append(text.substr(pos, c.size));
    }
    pos += c.size;
  }
}

}  // namespace vigil
