// The service's answer bodies, parsed as the client parses them and read as each kind of record
// (the token answer from its text too); and the Retry-After header.
#include "app/api/answers.hpp"
#include "app/api/driver.hpp"
#include "base/json_parse.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  const std::string_view text = fuzz::text_of(data, size);
  (void)api::parse_retry_after(text);
  (void)api::read_token_answer(text);
  const auto parsed = parse_json(text);
  if (!parsed) return 0;
  const Json& body = *parsed;
  (void)api::error_detail(body);
  (void)api::decode_answer<api::TokenResponse>(body);
  (void)api::decode_answer<api::Me>(body);
  (void)api::decode_answer<api::Accepted>(body);
  if (const auto content = api::parse_accepted(body)) (void)content->accounts_for(3);
  if (body.is_object()) {
    if (const auto it = body.find("accepted"); it != body.end()) (void)api::decode_answer<api::Accepted>(*it);
  }
  return 0;
}
