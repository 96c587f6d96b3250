// settings.json: whatever reads as a record must write out as a text that reads back as the same
// record, or a setting would change across a restart.
#include "app/sync/settings.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  const auto settings = app::parse_settings(fuzz::text_of(data, size));
  if (!settings) return 0;
  const auto back = app::parse_settings(app::render_settings(*settings));
  VIGIL_FUZZ_CHECK(back.has_value());
  VIGIL_FUZZ_CHECK(*back == *settings);
  return 0;
}
