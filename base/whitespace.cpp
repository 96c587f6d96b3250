#include "base/whitespace.hpp"

#include <utf8proc.h>

#include <cstddef>
#include <cstring>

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
  if (cp < 0x80) return is_ascii_space(static_cast<unsigned char>(cp));
  if (cp == 0x85) return true;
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
  // Written through a pointer into room made up front, a run of visible ASCII at a time: the folded
  // text is never longer than the text (a blank goes out only for at least one byte of white
  // space), and a byte at a time through push_back was most of the cost of hashing written lines.
  out.resize(text.size());
  char* const begin = out.data();
  char* to = begin;
  const char* const from = text.data();
  const std::size_t n = text.size();
  bool pending_blank = false;
  std::size_t pos = 0;
  while (pos < n) {
    const auto byte = static_cast<unsigned char>(from[pos]);
    std::size_t end = pos + 1;
    if (byte < 0x80) {
      // An ASCII byte is a character of its own: no decoding.
      if (is_ascii_space(byte)) {
        pending_blank = to != begin;
        pos = end;
        continue;
      }
      while (end < n) {
        const auto b = static_cast<unsigned char>(from[end]);
        if (b >= 0x80 || is_ascii_space(b)) break;
        ++end;
      }
    } else {
      const Utf8Char c = utf8_char_at(text, pos);
      end = pos + c.size;
      if (c.cp >= 0 && is_unicode_space(static_cast<char32_t>(c.cp))) {
        pending_blank = to != begin;
        pos = end;
        continue;
      }
    }
    if (pending_blank) *to++ = ' ';
    pending_blank = false;
    std::memcpy(to, from + pos, end - pos);
    to += end - pos;
    pos = end;
  }
  out.resize(static_cast<std::size_t>(to - begin));
}

}  // namespace vigil
