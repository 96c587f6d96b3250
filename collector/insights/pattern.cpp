/*
 * Wraps one PCRE2 pattern: the constructor compiles it once with "$" matching only at the very end
 * and tries JIT, and find runs a match from any thread and returns the byte span of the whole
 * match.
 */
#include "collector/insights/pattern.hpp"

// PCRE2 needs the code-unit width before its header; 8 selects the byte-wise functions used below.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

namespace vigil::insights {

struct Pattern::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

Pattern::Pattern(std::string_view regex) : code_(std::make_unique<Code>()) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(regex.data()), regex.size(), PCRE2_DOLLAR_ENDONLY,
                              &error, &offset, nullptr);
  if (code_->code == nullptr) {
    throw std::logic_error("static regex");
  }
  // JIT is a speed-up only; the interpreter gives the same answers where it is unavailable.
  pcre2_jit_compile(code_->code, PCRE2_JIT_COMPLETE);
}

Pattern::~Pattern() = default;

std::optional<Pattern::Span> Pattern::find(std::string_view text, std::size_t from) const {
  if (from > text.size()) {
    return std::nullopt;
  }
  // Match data is made for each call and freed on every exit path, so concurrent finds share only
  // the read-only compiled code.
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(code_->code, nullptr), &pcre2_match_data_free);
  if (!data) {
    throw std::bad_alloc();
  }
  const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0,
                             data.get(), nullptr);
  if (rc <= 0) {
    return std::nullopt;
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  return Span{ovector[0], ovector[1]};
}

}  // namespace vigil::insights
