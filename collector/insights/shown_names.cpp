#include "collector/insights/shown_names.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "base/utf8.hpp"

namespace vigil {
namespace {

// Words that read in capitals, looked up in lower case.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kModelWords = {{
    {"gpt", "GPT"},
    {"ai", "AI"},
    {"xl", "XL"},
    {"r1", "R1"},
    {"v3", "V3"},
    {"glm", "GLM"},
}};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool all_digits(std::string_view s) {
  for (const char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

bool short_number(std::string_view s) {
  return !s.empty() && s.size() <= 2 && all_digits(s);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

void append_cp(std::string& out, std::int32_t cp) {
  utf8proc_uint8_t buf[4];
  const auto n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// The word with its first character in capitals, as the window capitalises a word's first UTF-16
// unit: a character beyond the Basic Multilingual Plane stays as it is. Capitals by the simple
// mapping: the few letters whose capitals are two letters ("ß") stay, and a search folds them alike
// either way.
void append_capitalised(std::string& out, std::string_view word) {
  if (word.empty()) return;
  const Utf8Char first = utf8_char_at(word, 0);
  if (first.cp < 0 || first.cp > 0xFFFF) {
    out.append(word.substr(0, first.size));
  } else {
    append_cp(out, utf8proc_toupper(first.cp));
  }
  out.append(word.substr(first.size));
}

// The pieces of `text` between any of `separators`, empty ones left out.
std::vector<std::string_view> pieces(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find_first_of(separators, at);
    if (end == std::string_view::npos) end = text.size();
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Whether `s` is a suffix that the name leaves out: 20 and six digits, a YYYY-MM-DD date, or
// "latest" or "preview" in any case.
bool is_date_word(std::string_view s) {
  if (s.size() == 8) return s.starts_with("20") && all_digits(s);
  if (s.size() == 10) {
    return all_digits(s.substr(0, 4)) && s[4] == '-' && all_digits(s.substr(5, 2)) && s[7] == '-' &&
           all_digits(s.substr(8, 2));
  }
  return ascii_iequals(s, "latest") || ascii_iequals(s, "preview");
}

// The id without a date word joined to its end by "-" or "@".
std::string_view without_date(std::string_view id) {
  for (const std::size_t len : {6, 7, 8, 10}) {
    if (id.size() <= len) continue;
    const char sep = id[id.size() - len - 1];
    if ((sep == '-' || sep == '@') && is_date_word(id.substr(id.size() - len))) {
      return id.substr(0, id.size() - len - 1);
    }
  }
  return id;
}

}  // namespace

std::string model_label(std::string_view model) {
  if (model.empty()) return "Unknown model";
  const std::size_t slash = model.rfind('/');
  const std::string_view base =
      without_date(slash == std::string_view::npos ? model : model.substr(slash + 1));
  // A version's numbers come apart at "-" ("4-5"): short numbers in a row join with dots.
  std::vector<std::string> versions;
  for (const std::string_view part : pieces(base, "-_")) {
    if (short_number(part) && !versions.empty() && short_number(versions.back())) {
      versions.back().append(".").append(part);
    } else {
      versions.emplace_back(part);
    }
  }
  std::vector<std::string> words;
  for (const std::string& part : versions) {
    const bool digit_first = is_digit(part[0]);
    const auto known = std::find_if(kModelWords.begin(), kModelWords.end(),
                                    [&](const auto& w) { return ascii_iequals(part, w.first); });
    if (digit_first && !words.empty() && words.back() == "GPT") {
      words.back().append("-").append(part);
    } else if (known != kModelWords.end()) {
      words.emplace_back(known->second);
    } else if (digit_first || (part.size() > 1 && part[0] == 'o' && is_digit(part[1]))) {
      words.push_back(part);
    } else {
      std::string word;
      append_capitalised(word, part);
      words.push_back(std::move(word));
    }
  }
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out;
}

}  // namespace vigil
