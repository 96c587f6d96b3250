#include "collector/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vigil {
namespace {

// The match limit of one search grows with the text, so that a legitimate linear scan (a lazy run
// over a long key block) always completes while a pathological one still ends after a number of
// steps linear in the text: a search gives up after max(kMinMatchLimit, kStepsPerByte * length).
constexpr std::uint64_t kMinMatchLimit = 10'000'000;
constexpr std::uint64_t kStepsPerByte = 8;
// Memory the interpreter may take for its backtracking frames, in KiB.
constexpr std::uint32_t kHeapLimitKib = 64 * 1024;

std::string pcre2_message(int code) {
  PCRE2_UCHAR buf[256];
  const int n = pcre2_get_error_message(code, buf, sizeof buf);
  return n < 0 ? "unknown PCRE2 error " + std::to_string(code) : std::string(reinterpret_cast<char*>(buf));
}

}  // namespace

struct Regex::Impl {
  pcre2_code* code = nullptr;

  ~Impl() { pcre2_code_free(code); }
};

Regex::Regex(std::string_view pattern, RegexOptions options) : impl_(std::make_unique<Impl>()) {
  pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
  if (cc == nullptr) throw std::bad_alloc();
  // Line ends are line feeds whatever the library was built with: `$` under (?m) and `.` rely on it.
  pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
  std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (options.dollar_end_only) flags |= PCRE2_DOLLAR_ENDONLY;
  int err = 0;
  PCRE2_SIZE at = 0;
  impl_->code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &err, &at, cc);
  pcre2_compile_context_free(cc);
  if (impl_->code == nullptr) {
    throw std::logic_error("regex does not compile at " + std::to_string(at) + ": " + pcre2_message(err) +
                           ": " + std::string(pattern));
  }
  // Without JIT support the interpreter does the same work, only slower.
  (void)pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::size_t Regex::capture_count() const {
  std::uint32_t n = 0;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &n);
  return n;
}

struct RegexMatch::Data {
  pcre2_match_data* md = nullptr;
  pcre2_match_context* context = nullptr;
  // 1 + the highest group set by the last successful search; 0 after a failed one.
  std::size_t used = 0;
  ~Data() {
    pcre2_match_context_free(context);
    pcre2_match_data_free(md);
  }
};

RegexMatch::RegexMatch(const Regex& regex) : regex_(regex.impl_.get()), data_(std::make_unique<Data>()) {
  data_->md = pcre2_match_data_create_from_pattern(regex_->code, nullptr);
  data_->context = pcre2_match_context_create(nullptr);
  if (data_->md == nullptr || data_->context == nullptr) throw std::bad_alloc();
  pcre2_set_heap_limit(data_->context, kHeapLimitKib);
}

RegexMatch::~RegexMatch() = default;

bool RegexMatch::find(std::string_view text, std::size_t start) {
  data_->used = 0;
  if (start > text.size()) return false;
  const std::uint64_t limit = std::max<std::uint64_t>(kMinMatchLimit, kStepsPerByte * (text.size() - start));
  pcre2_set_match_limit(data_->context,
                        static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, UINT32_MAX)));
  const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  int rc = pcre2_match(regex_->code, subject, text.size(), start, 0, data_->md, data_->context);
  // The JIT's fixed stack can be too small for a long lazy scan; the interpreter keeps its frames
  // on the heap (under the heap limit) and finishes the same search.
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    rc = pcre2_match(regex_->code, subject, text.size(), start, PCRE2_NO_JIT, data_->md, data_->context);
  }
  // No match, a limit reached, or anything else the library refuses: the search found nothing.
  data_->used = rc > 0 ? static_cast<std::size_t>(rc) : 0;
  return rc > 0;
}

std::optional<RegexSpan> RegexMatch::group(std::size_t i) const {
  if (i >= data_->used) return std::nullopt;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data_->md);
  if (ov[2 * i] == PCRE2_UNSET) return std::nullopt;
  return RegexSpan{ov[2 * i], ov[2 * i + 1]};
}

std::size_t RegexMatch::group_count() const {
  return pcre2_get_ovector_count(data_->md);
}

}  // namespace vigil
