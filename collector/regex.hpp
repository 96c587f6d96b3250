#pragma once
// A compiled Perl-like regular expression for the collector's fixed pattern tables. Patterns are
// matched as UTF-8 with Unicode-aware `\b`, `\s`, `\w` and case folding; invalid UTF-8 in a subject
// never matches a character class but does not fail the search. Every search runs under a match
// limit so that hostile text cannot stall a scan: a search that reaches it reports no match.
//
// A `Regex` is immutable once built and may be shared by threads; each search uses its own
// `RegexMatch`.
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace vigil {

struct RegexSpan {
  std::size_t begin = 0;
  std::size_t end = 0;

  friend bool operator==(const RegexSpan&, const RegexSpan&) = default;
};

// What a pattern may ask for beyond the defaults above.
struct RegexOptions {
  // `$` (outside multi-line mode) anchors at the very end of the text only, never before a final
  // line feed: for identifiers, where a trailing line feed is part of the text.
  bool dollar_end_only = false;
};

class Regex {
 public:
  // The pattern is one of the program's own fixed texts: one that does not compile is a broken
  // invariant and throws std::logic_error.
  explicit Regex(std::string_view pattern, RegexOptions options = {});
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Number of capture groups, not counting the whole match.
  std::size_t capture_count() const;

  struct Impl;

 private:
  friend class RegexMatch;
  std::unique_ptr<Impl> impl_;
};

// The per-search state of one Regex: create one per call, reuse it for successive searches.
class RegexMatch {
 public:
  explicit RegexMatch(const Regex& regex);
  ~RegexMatch();
  RegexMatch(const RegexMatch&) = delete;
  RegexMatch& operator=(const RegexMatch&) = delete;

  // Looks for the leftmost match in `text` that starts at or after byte `start`. False when there
  // is none, or when the search gave up on its limits. The groups stay valid until the next call.
  bool find(std::string_view text, std::size_t start);

  // Span of group `i` (0 is the whole match) of the last successful search; none when that group
  // took no part in the match.
  std::optional<RegexSpan> group(std::size_t i) const;
  std::size_t group_count() const;

 private:
  struct Data;
  const Regex::Impl* regex_;
  std::unique_ptr<Data> data_;
};

}  // namespace vigil
