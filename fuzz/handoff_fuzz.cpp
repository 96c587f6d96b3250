// The message a later start hands to the running instance over its socket: whatever decodes
// encodes back to the very same bytes, so nothing of it is lost, added or read twice.
#include "fuzz_input.hpp"
#include "platform/single_instance.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  const std::string_view message = fuzz::text_of(data, size);
  const auto handoff = platform::decode_handoff(message);
  if (!handoff) return 0;
  VIGIL_FUZZ_CHECK(platform::encode_handoff(*handoff) == message);
  return 0;
}
