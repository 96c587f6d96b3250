// Redaction of captured text, plain and cut to a cap taken from the input's first two bytes. A
// capped result never exceeds its cap, and text that was UTF-8 stays UTF-8.
#include "base/utf8.hpp"
#include "collector/redact.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  if (size < 2) return 0;
  const std::size_t cap = static_cast<std::size_t>(data[0]) << 8 | data[1];
  const std::string_view text = fuzz::text_of(data + 2, size - 2);
  const Redacted whole = redact(text);
  const Redacted capped = redact_capped(text, cap);
  VIGIL_FUZZ_CHECK(capped.text.size() <= cap);
  if (is_valid_utf8(text)) {
    VIGIL_FUZZ_CHECK(is_valid_utf8(whole.text));
    VIGIL_FUZZ_CHECK(is_valid_utf8(capped.text));
  }
  return 0;
}
