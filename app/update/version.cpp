/*
 * Parses by peeling off build metadata at the first '+', then the pre-release at the first '-',
 * and splitting the rest into exactly three numbers; build metadata is checked but dropped.
 * Ordering compares the three numbers as a tuple, then the pre-release lists.
 */
#include "app/update/version.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace vigil::app::update {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric part: digits, no leading zero unless it is "0".
std::optional<std::uint64_t> number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // More than 64 bits, such as 18446744073709551616, makes from_chars fail, so the part is
  // invalid.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

bool identifier_ok(std::string_view s, bool numeric_no_leading_zero) {
  if (s.empty()) return false;
  const bool chars_ok = std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
  if (!chars_ok) return false;
  // Leading zeros are refused only in all-digit identifiers and only when asked: "01" fails in a
  // pre-release, while "0a" passes.
  return !numeric_no_leading_zero || !is_digits(s) || s.size() == 1 || s.front() != '0';
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = s.find('.');
    // A trailing dot yields an empty part, e.g. "1.2." gives {"1","2",""}, which the later checks
    // reject.
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

// Pre-release identifiers: numeric ones by value and below alphanumeric ones, which compare as
// ASCII text; a longer list wins when all shared identifiers are equal.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool an = is_digits(a), bn = is_digits(b);
  if (an && bn) {
    // Compared as text only when equally long, so "10" beats "9" by length without converting
    // numbers of any size.
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros: longer is larger
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // A release ranks above any of its pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // false orders below true, so the side without a pre-release is greater: 1.0.0 > 1.0.0-rc.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const std::size_t shared = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < shared; ++i) {
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  // For example 1.0.0-alpha < 1.0.0-alpha.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

std::optional<Version> parse_version(std::string_view text) {
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    const auto build = split_dots(text.substr(plus + 1));
    if (!std::all_of(build.begin(), build.end(),
                     [](std::string_view s) { return identifier_ok(s, false); })) {
      return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  std::string_view pre;
  bool has_pre = false;
  // Only the first '-' splits, so later hyphens stay inside the pre-release, as in 1.0.0-x-y.
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    has_pre = true;
    text = text.substr(0, dash);
  }
  const auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  Version v{*major, *minor, *patch, {}};
  if (has_pre) {
    // "1.0.0-" splits into one empty identifier, which is refused.
    for (std::string_view id : split_dots(pre)) {
      if (!identifier_ok(id, true)) return std::nullopt;
      v.pre_release.emplace_back(id);
    }
  }
  return v;
}

}  // namespace vigil::app::update
