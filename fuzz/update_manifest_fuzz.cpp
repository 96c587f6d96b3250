// The release manifest the updater downloads, and the release it names as the state shows it.
#include <nlohmann/json.hpp>

#include "app/update/manifest.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  const auto release = app::update::parse_manifest(fuzz::text_of(data, size));
  if (!release) return 0;
  const auto info = app::update::update_info(*release);
  (void)app::update::update_info_json(info).dump();
  (void)app::update::newer_than(*release, app::update::Version{0, 4, 3, {}});
  return 0;
}
