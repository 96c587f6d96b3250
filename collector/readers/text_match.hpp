#pragma once
// Substring tests the readers use to map assistants' free texts onto fixed words. The "lower"
// forms compare the text folded to ASCII lower case against a lower-case needle, without copying.
#include <algorithm>
#include <string_view>

namespace vigil {

inline bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

inline bool contains(std::string_view text, char c) {
  return text.find(c) != std::string_view::npos;
}

inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool equals_lower(std::string_view text, std::string_view lower_needle) {
  return text.size() == lower_needle.size() && std::equal(text.begin(), text.end(), lower_needle.begin(),
                                                          [](char a, char b) { return ascii_lower(a) == b; });
}

inline bool starts_with_lower(std::string_view text, std::string_view lower_needle) {
  return text.size() >= lower_needle.size() &&
         equals_lower(text.substr(0, lower_needle.size()), lower_needle);
}

inline bool contains_lower(std::string_view text, std::string_view lower_needle) {
  const auto it = std::search(text.begin(), text.end(), lower_needle.begin(), lower_needle.end(),
                              [](char a, char b) { return ascii_lower(a) == b; });
  return it != text.end() || lower_needle.empty();
}

}  // namespace vigil
