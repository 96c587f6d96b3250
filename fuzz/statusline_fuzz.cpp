// Claude Code's status JSON on the status-line mode's standard input, and what the mode writes
// and prints from it.
#include "app/statusline/status_line_mode.hpp"
#include "base/utf8.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  const auto reading = app::statusline::read_status(fuzz::text_of(data, size));
  const std::string limits = app::statusline::rate_limits_json(reading, 1'767'225'600'000);
  const std::string line = app::statusline::own_status_line(reading);
  VIGIL_FUZZ_CHECK(is_valid_utf8(limits));
  VIGIL_FUZZ_CHECK(is_valid_utf8(line));
  return 0;
}
