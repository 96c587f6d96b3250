#pragma once
// A regular expression compiled once and shared read-only by every thread (PCRE2 stays out of
// this header). Matching is byte-wise and case-sensitive, "$" anchors at the very end of the
// text only. Used for the few fixed patterns of the insights: the model-id rules and the
// transcript line prefilters.
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace vigil::insights {

class Pattern {
 public:
  // A pattern that does not compile is a programming error: it throws std::logic_error("static regex").
  explicit Pattern(std::string_view regex);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  struct Span {
    std::size_t begin;
    std::size_t end;
  };
  // The leftmost match that starts at or after `from`.
  std::optional<Span> find(std::string_view text, std::size_t from = 0) const;
  bool search(std::string_view text) const { return find(text).has_value(); }

 private:
  struct Code;
  std::unique_ptr<Code> code_;
};

}  // namespace vigil::insights
