#pragma once
// The request driver: the only way a service request goes out. `send_with_retry` waits out short
// slow-down answers (a 429 whose Retry-After is at most 120 seconds) up to six times and retries
// nothing else; longer back-off belongs to the sync loop. `send_request` turns one send into the
// answer's JSON value or an ApiError with the sentence the UI shows:
//
//   no answer, time limit       offline   "Harborlume did not answer in time."
//   no answer, anything else    offline   "Can't reach Harborlume."
//   200-299                     the body as JSON; a missing, cut or non-JSON body is null, and
//                               so is one longer than kAnswerLimit, whose reading stops there
//   401                         signed_out
//   413                         service   "A batch was too large for Harborlume."
//   429                         offline   "Harborlume asked us to slow down." (+ retry_after)
//   other 400-499               service   "Harborlume refused the request (<status> <detail>)."
//   any other status            offline   "Harborlume had a problem (<status>)." (+ retry_after)
//
// Both are coroutines on the caller's executor. Calling one off (a cancellation signal, as from a
// deadline raced against it) stops the transfer or the wait at once; the call then ends with a
// `cancelled` error.
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/api/api_error.hpp"
#include "app/api/client.hpp"

namespace vigil::api {

inline constexpr int kSlowDownRetries = 6;
inline constexpr std::uint64_t kLongestSlowDownWait = 120;  // seconds, inclusive

struct SendOutcome {
  std::uint16_t status = 0;  // 0 when no answer arrived
  ApiResult<Json> result;
};

asio::awaitable<SendOutcome> send_request(Request request);

// One transfer as it came, whatever its status, or why no answer arrived; for a caller that wants
// the bytes rather than the service's JSON (the update package). Called off like send_request.
asio::awaitable<HttpOutcome> send_raw(Request request, TransferOptions options = {});

// The wait between slow-down answers: true when it was waited out, false when it was called off.
using Pause = std::function<asio::awaitable<bool>(std::chrono::seconds)>;
// A timer on the caller's executor.
asio::awaitable<bool> timer_pause(std::chrono::seconds duration);

asio::awaitable<ApiResult<Json>> send_with_retry(Request request, Pause pause = timer_pause);
// The same with a 2xx answer's body as its text, empty when it was cut short (or longer than
// kAnswerLimit): for a reader that must say where in an answer that is not JSON it stopped.
asio::awaitable<ApiResult<std::string>> send_with_retry_text(Request request, Pause pause = timer_pause);

// A Retry-After value in whole seconds: visible ASCII and tabs only, trimmed, then an unsigned
// decimal that fits 64 bits with an optional leading "+". Anything else (an HTTP date included)
// gives none.
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

// The detail of a refusal: the body's "error" text (else "error"), followed by " (<field>)" when
// the body names a "field" text.
std::string error_detail(const Json& body);

}  // namespace vigil::api
