/*
 * Sends prepared requests on the shared HTTP client from asio coroutines and turns each outcome
 * into a JSON value, body text or an ApiError. perform turns the callback-based HttpClient into an
 * awaitable. send_once maps one transfer to its status plus text or error. send_request and
 * send_with_retry_text are built on send_once, and send_with_retry parses the latter's text. A
 * request marked unusable_token never reaches the network.
 */
#include "app/api/driver.hpp"

#include <fmt/format.h>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <charconv>
#include <memory>
#include <utility>

#include "base/json_parse.hpp"

namespace vigil::api {
namespace {

// One transfer on the shared client, resumed on the awaiting coroutine's executor. A cancellation
// signal on the awaiting coroutine calls the transfer off.
asio::awaitable<HttpOutcome> perform(std::shared_ptr<HttpClient> http, HttpRequest message,
                                     TransferOptions options = {}) {
  auto initiate = [](auto handler, std::shared_ptr<HttpClient> http, HttpRequest message,
                     TransferOptions options) {
    // The id is reserved before start so the cancellation handler already has a transfer to name.
    // The handler holds only a weak pointer, so it does not keep the client alive.
    const HttpClient::TransferId id = http->reserve();
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<HttpClient>(http), id](asio::cancellation_type) {
        if (auto client = weak.lock()) client->cancel(id);
      });
    }
    // Tracked, so the run time counts the transfer as work in progress until it ends.
    auto work =
        asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    http->start(
        id, std::move(message),
        [handler = std::move(handler), work = std::move(work)](HttpOutcome outcome) mutable {
          // ex is a copy because work is moved into the posted lambda in this same call. Passing
          // work itself as the first argument would depend on argument evaluation order. Posting,
          // rather than calling the handler, resumes the coroutine on its own executor whatever
          // thread the client calls back on.
          auto ex = work;
          asio::post(ex,
                     [handler = std::move(handler), work = std::move(work),
                      outcome = std::move(outcome)]() mutable { std::move(handler)(std::move(outcome)); });
        },
        std::move(options));
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(HttpOutcome)>(
      initiate, asio::use_awaitable, std::move(http), std::move(message), std::move(options));
}

ApiError cancelled_error() {
  return ApiError{ErrorKind::cancelled, "The request was called off.", 0, {}, {}};
}

// A body's JSON value; null for one that is empty or not JSON.
Json body_json(std::string_view text) {
  auto body = parse_json(text);
  return body ? *std::move(body) : Json(nullptr);
}

// A body cut short is treated as null rather than parsing a truncated prefix, so error_detail
// falls back to the plain word "error".
Json parse_body(const HttpAnswer& answer) {
  return answer.body_complete ? body_json(answer.body) : Json(nullptr);
}

std::string error_code_of(const Json& body) {
  if (!body.is_object()) return {};
  const auto it = body.find("error");
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// 401, 413 and 429 are tested before the general 400-499 range so each gets its own kind. Example:
// 503 with retry_after 30 gives offline, status 503, retry_after 30. 403 with {"error":"denied"}
// gives service with error_code "denied".
ApiResult<Json> map_status(std::uint16_t status, Json body, std::optional<std::uint64_t> retry_after) {
  if (status >= 200 && status <= 299) return body;
  if (status == 401) return signed_out();
  if (status == 413) return attention("A batch was too large for Harborlume.", status);
  if (status == 429) return offline("Harborlume asked us to slow down.", status, retry_after);
  if (status >= 400 && status <= 499) {
    return attention(fmt::format("Harborlume refused the request ({} {}).", status, error_detail(body)),
                     status, error_code_of(body));
  }
  return offline(fmt::format("Harborlume had a problem ({}).", status), status, retry_after);
}

}  // namespace

// Example: "\t +45 " passes the character check, trims to "+45", drops the plus and yields 45.
// "-5" fails the leading-digit test, and so does "++5".
std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
  for (char c : value) {
    if (c != '\t' && (c < ' ' || c > '~')) return std::nullopt;
  }
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty() || value.front() < '0' || value.front() > '9') return std::nullopt;
  std::uint64_t seconds = 0;
  // A value above 2^64-1 makes from_chars report an error, giving none.
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // The parse must reach the last character, so trailing text such as "5s" gives none.
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return seconds;
}

// Example: {"error":"bad_ref","field":"class"} gives "bad_ref (class)". A field without an error
// text gives "error (class)", and a body that is not an object gives "error".
std::string error_detail(const Json& body) {
  std::string detail = "error";
  if (!body.is_object()) return detail;
  if (const auto it = body.find("error"); it != body.end() && it->is_string())
    detail = it->get<std::string>();
  if (const auto it = body.find("field"); it != body.end() && it->is_string()) {
    detail += " (" + it->get<std::string>() + ")";
  }
  return detail;
}

asio::awaitable<HttpOutcome> send_raw(Request request, TransferOptions options) {
  co_return co_await perform(std::move(request.http), std::move(request.message), std::move(options));
}

namespace {

// One send: its status, and a 2xx answer's body text (empty when it was cut short) or the error of
// any other outcome.
struct TextOutcome {
  std::uint16_t status = 0;
  ApiResult<std::string> result;
};

asio::awaitable<TextOutcome> send_once(Request request) {
  // An unusable token answers as signed_out with status 0, and no transfer is started.
  if (request.unusable_token) co_return TextOutcome{0, signed_out()};
  HttpOutcome outcome = co_await perform(std::move(request.http), std::move(request.message));
  if (!outcome) {
    switch (outcome.error()) {
      case HttpFailure::timed_out:
        co_return TextOutcome{0, offline("Harborlume did not answer in time.")};
      case HttpFailure::unreachable:
        co_return TextOutcome{0, offline("Can't reach Harborlume.")};
      case HttpFailure::cancelled:
        // The cancelled case falls through to the shared return below, as would any other failure
        // value.
        break;
    }
    co_return TextOutcome{0, std::unexpected(cancelled_error())};
  }
  const std::uint16_t status = outcome->status;
  if (status >= 200 && status <= 299) {
    // A 2xx whose body was cut short yields empty text, which body_json turns into null.
    co_return TextOutcome{status, outcome->body_complete ? std::move(outcome->body) : std::string()};
  }
  // A Retry-After header that parse_retry_after rejects is dropped, so the error carries no wait.
  const auto retry_after = outcome->retry_after ? parse_retry_after(*outcome->retry_after) : std::nullopt;
  co_return TextOutcome{status,
                        std::unexpected(map_status(status, parse_body(*outcome), retry_after).error())};
}

}  // namespace

// The status travels with both success and error, so a caller can tell answers apart by code.
asio::awaitable<SendOutcome> send_request(Request request) {
  TextOutcome sent = co_await send_once(std::move(request));
  if (!sent.result) co_return SendOutcome{sent.status, std::unexpected(std::move(sent.result).error())};
  co_return SendOutcome{sent.status, body_json(*sent.result)};
}

// When the coroutine is called off, the wait ends with an error code set, and that returns false.
asio::awaitable<bool> timer_pause(std::chrono::seconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  std::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

// The first six sends may each be answered by a waitable 429; the seventh send's result is
// returned as it is. Example: Retry-After 30 every time gives six waits of 30 s, then a seventh
// send. A 429 without Retry-After, or one over 120 seconds, returns at once. The request is copied
// for each send in the loop and moved only for the last.
asio::awaitable<ApiResult<std::string>> send_with_retry_text(Request request, Pause pause) {
  for (int sent = 0; sent < kSlowDownRetries; ++sent) {
    TextOutcome out = co_await send_once(request);
    const bool slow_down = out.status == 429 && !out.result &&
                           out.result.error().kind == ErrorKind::offline && out.result.error().retry_after &&
                           *out.result.error().retry_after <= kLongestSlowDownWait;
    if (!slow_down) co_return std::move(out.result);
    // retry_after is at most 120 here, so the conversion to int64 cannot overflow.
    const auto wait = std::chrono::seconds(static_cast<std::int64_t>(*out.result.error().retry_after));
    // A pause that is called off ends the whole call as cancelled instead of sending again.
    if (!co_await pause(wait)) co_return std::unexpected(cancelled_error());
  }
  co_return (co_await send_once(std::move(request))).result;
}

asio::awaitable<ApiResult<Json>> send_with_retry(Request request, Pause pause) {
  auto text = co_await send_with_retry_text(std::move(request), std::move(pause));
  if (!text) co_return std::unexpected(std::move(text).error());
  co_return body_json(*text);
}

}  // namespace vigil::api
