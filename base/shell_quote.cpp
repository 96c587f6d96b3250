/*
 * Quotes text as one shell word: letters, digits and "/._-+,:@%=" pass unchanged; empty or other
 * text is single-quoted.
 */
#include "base/shell_quote.hpp"

#include <algorithm>
#include <cctype>

namespace vigil {

std::string shell_quoted(std::string_view text) {
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("/._-+,:@%=").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(text);
  std::string out = "'";
  // Each single quote becomes '\'' (close, escaped quote, reopen), so "it's" comes out as
  // 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace vigil
