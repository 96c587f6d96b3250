// The request the browser (or anything else on this computer) sends to the sign-in listener.
#include "app/api/sign_in_callback.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::string_view kState = "Zm9vYmFyYmF6cXV4cXV1eHF1dXhxdXV4cXV1eHF1dXg";
  const std::string_view request = vigil::fuzz::text_of(data, size);
  const auto verdict = vigil::api::judge_callback(request, kState);
  VIGIL_FUZZ_CHECK(verdict.status == "200 OK" || verdict.status == "400 Bad Request" ||
                   verdict.status == "404 Not Found");
  if (verdict.outcome && !verdict.outcome->cancelled_in_browser) {
    // A code ends the wait only with a length the exchange accepts.
    VIGIL_FUZZ_CHECK(!verdict.outcome->code.empty() && verdict.outcome->code.size() <= 512);
  }
  (void)vigil::api::sign_in_reply(verdict.status, verdict.message);
  return 0;
}
