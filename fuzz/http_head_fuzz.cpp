// The heads of the service's answers as libcurl hands them over, a line at a time (status line,
// header lines, the blank line), and the Retry-After values in them.
#include <cstdint>
#include <string>

#include "app/api/driver.hpp"
#include "app/api/response_head.hpp"
#include "fuzz_input.hpp"

namespace {

using vigil::api::parse_retry_after;

// What a Retry-After value must look like to count: visible ASCII and tabs, and between the
// spaces and tabs around it an optional "+" and decimal digits only.
void check_retry_after(std::string_view value) {
  const auto seconds = parse_retry_after(value);
  if (!seconds) return;
  std::string_view rest = value;
  for (char c : rest) VIGIL_FUZZ_CHECK(c == '\t' || (c >= ' ' && c <= '~'));
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
  if (rest.starts_with('+')) rest.remove_prefix(1);
  VIGIL_FUZZ_CHECK(!rest.empty());
  for (char c : rest) VIGIL_FUZZ_CHECK(c >= '0' && c <= '9');
  // Read back from its own decimal form, the value is the same.
  VIGIL_FUZZ_CHECK(parse_retry_after(std::to_string(*seconds)) == seconds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vigil::api::ResponseHead;
  const std::string_view text = vigil::fuzz::text_of(data, size);
  check_retry_after(text);
  ResponseHead head;
  vigil::fuzz::for_each_line(text, [&](std::string_view line) {
    check_retry_after(line);
    const bool had_retry_after = head.retry_after.has_value();
    const ResponseHead::Line kind = head.take(line);
    VIGIL_FUZZ_CHECK(head.status <= 999);
    // An informational answer never stands as the answer.
    VIGIL_FUZZ_CHECK(!head.complete || head.status < 100 || head.status > 199);
    if (kind == ResponseHead::Line::status) {
      VIGIL_FUZZ_CHECK(!head.complete && !head.has_location && !head.retry_after);
    } else if (had_retry_after && head.status != 0) {
      VIGIL_FUZZ_CHECK(head.retry_after.has_value());  // the first value stays
    }
    if (head.retry_after) check_retry_after(*head.retry_after);
  });
  return 0;
}
