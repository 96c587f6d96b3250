#pragma once
// The browser half of a sign-in: the authorize address the browser opens, and the one-shot HTTP
// listener on 127.0.0.1 that the service's page sends the browser back to with the authorization
// code. Includes Asio: for the .cpp files of tasks only.
//
// The listener serves one connection at a time: one read of at most 8192 bytes within 5 seconds,
// then one fixed HTML answer, then the connection is closed. Only a GET of /callback with the
// expected state ends the wait: with the code, or as a cancellation in the browser when the query
// holds an "error". Every other request is answered and ignored:
//
//   empty, short, not "GET ", unparsable   400 "Bad request"
//   path other than /callback              404 "Not found"
//   missing or wrong state                 400 "This sign-in link has expired. Start again from the app."
//   right state, "error" present           200 "Sign-in cancelled"           (ends the wait)
//   right state, code of 1 to 512 bytes    200 "Vigil is signed in."         (ends the wait)
//   right state, no usable code            400 "Bad request"
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vigil::api {

inline constexpr std::string_view kClientId = "harborlume-desktop";
inline constexpr std::size_t kMaxCodeBytes = 512;
inline constexpr std::size_t kCallbackReadBytes = 8192;
inline constexpr std::chrono::seconds kCallbackReadLimit{5};

// application/x-www-form-urlencoded: ASCII letters, digits and "*-._" as they are, a space as "+",
// every other byte as %XX.
std::string form_encode(std::string_view text);

struct AuthorizeRequest {
  std::string redirect_uri;
  std::string state;
  std::string code_challenge;
  std::string device_name;
};

// The dashboard base address with its path replaced by /desktop/authorize and the sign-in query:
// response_type, client_id, redirect_uri, state, code_challenge, code_challenge_method,
// device_name, in that order. None when the base address cannot be parsed.
std::optional<std::string> authorize_address(std::string_view dashboard_url, const AuthorizeRequest& request);

// The value of the first pair of a form-encoded query whose decoded key is `name` ("+" read as a
// space, percent escapes decoded, bad UTF-8 replaced by U+FFFD); none without one.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

// One complete HTTP/1.1 answer with the sign-in page: the message as given (a fixed text of the
// listener, never outside input), and the script that closes the tab when the status is 200.
std::string sign_in_reply(std::string_view status, std::string_view message);

// How a wait on the listener ended.
struct CallbackOutcome {
  bool cancelled_in_browser = false;
  std::string code;  // when not cancelled: 1 to 512 bytes
};

// The listener's answer to one request, and its outcome when the request ends the wait.
struct CallbackVerdict {
  std::string status;   // "200 OK", "400 Bad Request", "404 Not Found"
  std::string message;  // the page's heading
  std::optional<CallbackOutcome> outcome;
};

// Judges the bytes of one request (what one read delivered) against the expected state, which is
// compared in constant time.
CallbackVerdict judge_callback(std::string_view request, std::string_view expected_state);

// Opens a TCP listener on 127.0.0.1 with a port the system chooses; the error
// "Couldn't start the sign-in listener." when it cannot.
Result<asio::ip::tcp::acceptor> open_loopback_listener(const asio::any_io_executor& executor);

// Serves connections until one ends the wait. Runs until called off (a cancellation signal, as
// from a deadline raced against it), which ends it with an operation_aborted system_error.
// `read_limit` is how long one connection may take to send its request.
asio::awaitable<CallbackOutcome> wait_for_callback(asio::ip::tcp::acceptor& listener,
                                                   std::string expected_state,
                                                   std::chrono::milliseconds read_limit = kCallbackReadLimit);

}  // namespace vigil::api
