#include "collector/insights/text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace vigil {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

bool is_space(std::int32_t cp) {
  return cp >= 0 && is_unicode_space(static_cast<char32_t>(cp));
}

}  // namespace

bool is_blank(std::string_view text) {
  return trim_space(text).empty();
}

std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const Utf8Char c = utf8_char_at(text, at);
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

bool truncate_text(std::string& text, std::size_t byte_limit) {
  if (text.size() <= byte_limit) {
    return false;
  }
  // The ellipsis counts towards the limit; a limit too small to hold it cuts without one.
  if (byte_limit < kEllipsis.size()) {
    text.resize(char_boundary_before(text, byte_limit));
    return true;
  }
  text.resize(char_boundary_before(text, byte_limit - kEllipsis.size()));
  text.append(kEllipsis);
  return true;
}

std::string collapse_and_cut(std::string_view text, std::size_t char_limit) {
  std::string out;
  // Room for the most the result can hold, made once: a character is at most four bytes, a blank
  // stands for at least one byte of the text, and a title is worked out for thousands of files.
  const std::size_t most = char_limit <= text.size() / 4 ? char_limit * 4 : text.size();
  out.reserve(most + kEllipsis.size());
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
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80 && !is_ascii_space(byte)) {
      // A run of visible ASCII, a character per byte, goes in whole as far as the limit allows.
      std::size_t end = at + 1;
      while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80 &&
             !is_ascii_space(static_cast<unsigned char>(text[end]))) {
        ++end;
      }
      if (pending_space && !push(" ")) {
        return out;
      }
      pending_space = false;
      const std::size_t take = std::min(end - at, char_limit - chars);
      out.append(text.substr(at, take));
      chars += take;
      if (take < end - at) {
        out.append(kEllipsis);
        return out;
      }
      at = end;
      continue;
    }
    const Utf8Char c = byte < 0x80 ? Utf8Char{byte, 1} : utf8_char_at(text, at);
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

namespace {

// Unicode case folding into `out`; most ids, models, branches and titles are ASCII, and folding
// leaves ASCII other than A to Z as it is, so those are folded in the same pass that finds them ASCII.
void fold_case(std::string_view s, std::string& out) {
  out.resize(s.size());
  bool ascii = true;
  for (std::size_t i = 0; i < s.size() && ascii; ++i) {
    const char c = s[i];
    ascii = static_cast<unsigned char>(c) < 0x80;
    out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (ascii) return;
  utf8proc_uint8_t* folded = nullptr;
  const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                              static_cast<utf8proc_ssize_t>(s.size()), &folded, UTF8PROC_CASEFOLD);
  if (n < 0) {
    out.assign(s);
    return;
  }
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(folded, &std::free);
  out.assign(reinterpret_cast<const char*>(folded), static_cast<std::size_t>(n));
}

}  // namespace

std::string_view SearchForm::operator()(std::string_view text) {
  if (has_space(text)) {
    fold_space(text, spaced_);
    text = spaced_;
  }
  fold_case(text, folded_);
  return folded_;
}

std::string shown_inline_text(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  // The end of a run opened at `open` and closed by `close`: its inner text holds neither the
  // marker's character nor a line break, and is not empty; npos when the run does not close.
  const auto run_end = [&](std::size_t open, char marker, std::string_view close) {
    std::size_t end = open;
    while (end < line.size() && line[end] != marker && line[end] != '\n') ++end;
    return end > open && line.substr(end).starts_with(close) ? end : std::string_view::npos;
  };
  std::size_t at = 0;
  while (at < line.size()) {
    if (line[at] == '`') {
      if (const std::size_t end = run_end(at + 1, '`', "`"); end != std::string_view::npos) {
        out.append(line.substr(at + 1, end - at - 1));
        at = end + 1;
        continue;
      }
    } else if (line.substr(at).starts_with("**")) {
      if (const std::size_t end = run_end(at + 2, '*', "**"); end != std::string_view::npos) {
        out.append(line.substr(at + 2, end - at - 2));
        at = end + 2;
        continue;
      }
    }
    out.push_back(line[at++]);
  }
  return out;
}

}  // namespace vigil
