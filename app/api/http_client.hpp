#pragma once
// The one HTTP client of the process: libcurl easy handles driven by one multi handle on a thread
// of its own, so every request shares one connection pool and no run-time thread ever blocks on
// the network. Settings that hold for every request: https only (redirects too, at most 10 in a
// row), TLS with certificate and host-name verification against the system's CA bundle, a total
// limit per request from connecting until the body is read, the user agent below, no proxy, no
// cookies. The bearer header is never sent on to another host after a redirect (libcurl's rule,
// left as it is).
//
// This layer knows nothing of the service: the request driver (driver.hpp) turns its outcomes into
// the service's answers and errors.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vigil::api {

inline constexpr const char* kUserAgent = "HarborlumeDesktop/0.4.3";

struct HttpOptions {
  std::chrono::milliseconds total_limit{60'000};
  // Tests only: PEM roots trusted in place of the system bundle, so a fake service with its own
  // certificate authority can be reached. Verification itself is never turned off.
  std::string test_roots_pem;
};

struct HttpRequest {
  std::string method;                // "GET", "POST", "PUT", "DELETE"
  std::string url;                   // absolute
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;   // sent as is
};

// Called on the client's thread for every piece of a 2xx answer's body as it arrives: the
// piece's length in bytes and the body's length when the answer announced one. Must not throw.
using PieceCallback = std::function<void(std::size_t piece, std::optional<std::uint64_t> total)>;

// How much of an answer's body is read unless a transfer allows more: the service's answers are
// small JSON documents, and a body without a Content-Length could otherwise fill the memory.
inline constexpr std::size_t kAnswerLimit = std::size_t{4} << 20;

// What a long transfer (a download) may ask beyond the request itself.
struct TransferOptions {
  PieceCallback on_piece{};
  // In place of the client's total limit.
  std::optional<std::chrono::milliseconds> total_limit{};
  // Reading stops before the body grows past this many bytes: the answer then ends as one cut
  // short (body_complete false), holding what was read up to there. A body whose announced length
  // (Content-Length) is over it ends so as soon as the answer's head arrives, with nothing read.
  std::size_t body_limit = kAnswerLimit;
};

// An answer arrived: its status and as much of the body as could be read.
struct HttpAnswer {
  std::uint16_t status = 0;
  std::string body;
  bool body_complete = true;  // false when the transfer failed after the status and headers arrived
  std::optional<std::string> retry_after;  // the first Retry-After value, as sent
};

enum class HttpFailure {
  unreachable,  // name resolution, connection, TLS, a non-https address, too many redirects
  timed_out,    // the total limit ran out before an answer arrived
  cancelled,    // the caller called the transfer off
};

using HttpOutcome = std::expected<HttpAnswer, HttpFailure>;

class HttpClient {
 public:
  // Fails with libcurl's own message when it cannot give what the settings need.
  static Result<std::shared_ptr<HttpClient>> create(HttpOptions options = {});
  ~HttpClient();  // transfers still running end as cancelled
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  using Done = std::move_only_function<void(HttpOutcome)>;
  using TransferId = std::uint64_t;

  // An id for the next transfer, given out before it starts so that a caller can arrange to call
  // it off first.
  TransferId reserve();
  // Starts the transfer `id` (from reserve, once); `done` runs exactly once, on the client's
  // thread or, for a transfer called off before it started, on the caller's, with its outcome.
  void start(TransferId id, HttpRequest request, Done done, TransferOptions options = {});
  // Calls a transfer off, also one that has not started yet; `done` then gets `cancelled`. No
  // effect on a transfer that has ended.
  void cancel(TransferId id);
  // Ends every transfer as cancelled and waits for the client's thread to end; a later `start`
  // ends cancelled at once. For the program's end: no `done` runs after this returns, so nothing
  // reaches a run time that is about to go. Safe to call again.
  void shutdown();

  struct Core;

 private:
  explicit HttpClient(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace vigil::api
