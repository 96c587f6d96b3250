#include "collector/insights/text.hpp"

#include <utf8proc.h>

#include <cstdint>
#include <cstring>

namespace vigil {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

// One decoded character: its code point (or -1 for a byte that is not valid UTF-8) and its size.
struct Char {
  std::int32_t cp;
  std::size_t size;
};

Char decode_at(std::string_view text, std::size_t at) {
  utf8proc_int32_t cp = -1;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                  static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
  if (n <= 0) {
    return {-1, 1};
  }
  return {cp, static_cast<std::size_t>(n)};
}

bool is_space(std::int32_t cp) {
  return cp >= 0 && is_unicode_space(static_cast<char32_t>(cp));
}

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

bool is_blank(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const Char c = decode_at(text, at);
    if (!is_space(c.cp)) {
      return false;
    }
    at += c.size;
  }
  return true;
}

std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const Char c = decode_at(text, at);
    if (c.cp < 0) {
      out.push_back(text[at]);
    } else if (c.cp < 0x80) {
      const char ch = text[at];
      out.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
    } else {
      utf8proc_uint8_t buf[4];
      const auto n = utf8proc_encode_char(utf8proc_tolower(c.cp), buf);
      out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    }
    at += c.size;
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  // Ids, models and times are nearly always ASCII: pass over eight ASCII bytes at a time and decode
  // only from the first word that holds another byte (its start is a character boundary).
  std::size_t at = 0;
  for (std::uint64_t word = 0; at + sizeof word <= text.size(); at += sizeof word) {
    std::memcpy(&word, text.data() + at, sizeof word);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
  while (at < text.size()) {
    const Char c = decode_at(text, at);
    if (c.cp < 0) {
      return false;
    }
    at += c.size;
  }
  return true;
}

bool truncate_text(std::string& text, std::size_t byte_limit) {
  if (text.size() <= byte_limit) {
    return false;
  }
  std::size_t cut = byte_limit;
  while (cut > 0 && is_continuation(text[cut])) {
    --cut;
  }
  text.resize(cut);
  text.append(kEllipsis);
  return true;
}

std::string collapse_and_cut(std::string_view text, std::size_t char_limit) {
  std::string out;
  std::size_t chars = 0;
  bool pending_space = false;
  // Appends one character unless the limit is already full, in which case the text is cut.
  const auto push = [&](std::string_view piece) {
    if (chars == char_limit) {
      out.append(kEllipsis);
      return false;
    }
    out.append(piece);
    ++chars;
    return true;
  };
  std::size_t at = 0;
  while (at < text.size()) {
    const Char c = decode_at(text, at);
    if (is_space(c.cp)) {
      pending_space = !out.empty();
    } else {
      if (pending_space && !push(" ")) {
        return out;
      }
      pending_space = false;
      if (!push(text.substr(at, c.size))) {
        return out;
      }
    }
    at += c.size;
  }
  return out;
}

}  // namespace vigil
