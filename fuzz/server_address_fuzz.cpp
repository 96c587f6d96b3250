// A service address as a user types it, settings.json stores it or the service hands it out at
// sign-in: an address the check accepts comes back unchanged when checked again (it is stored and
// checked at every start), holds no control character, and joins with an endpoint path or with
// encoded segments into an address that passes the same check.
#include "app/api/server_address.hpp"
#include "fuzz_input.hpp"

namespace {

bool has_control_byte(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  const std::string_view text = fuzz::text_of(data, size);
  const auto address = api::check_server_address(text);
  if (!address) {
    VIGIL_FUZZ_CHECK(address.error().kind == ErrorKind::invalid_input);
    return 0;
  }
  VIGIL_FUZZ_CHECK(!has_control_byte(*address));
  const auto again = api::check_server_address(*address);
  VIGIL_FUZZ_CHECK(again.has_value() && *again == *address);

  const std::string joined = api::join_url(*address, "/v1/desktop/me");
  VIGIL_FUZZ_CHECK(joined.ends_with("/v1/desktop/me") && !joined.ends_with("//v1/desktop/me"));
  VIGIL_FUZZ_CHECK(api::check_server_address(joined).has_value());
  // The segments come from data: the input itself is one.
  const std::string appended = api::append_segments(*address, {"v1", "tool-accounts", text});
  VIGIL_FUZZ_CHECK(api::check_server_address(appended).has_value());
  return 0;
}
