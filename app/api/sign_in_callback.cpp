/*
 * Builds the browser's authorize address and serves the loopback callback that ends a sign-in.
 * wait_for_callback accepts one connection at a time, reads it once under a timer, passes the
 * bytes to judge_callback and writes the page from sign_in_reply. judge_callback parses the
 * request line with curl's URL parser and reads state, error and code through query_param and
 * form_decode. The loop returns only on a verdict that carries an outcome, or throws once its
 * cancellation state is set.
 */
#include "app/api/sign_in_callback.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <array>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <memory>
#include <system_error>

#include "base/utf8.hpp"

namespace vigil::api {
namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
using CurlText = std::unique_ptr<char, decltype(&curl_free)>;

// Returns none both when curl reports the part missing and on any other curl_url_get failure; the
// text is copied before curl's buffer is freed.
std::optional<std::string> url_part(CURLU* url, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  return std::string(CurlText(value, &curl_free).get());
}

// "+" as a space first, then the percent escapes (an escape that is not two hex digits stays).
std::string form_decode(std::string_view piece) {
  // The "+" swap comes before unescaping, so "%2B" still decodes to a literal "+" rather than a
  // space.
  std::string plus(piece);
  for (char& c : plus) {
    if (c == '+') c = ' ';
  }
  int length = 0;
  // The decoded length comes from curl rather than from a NUL, so an escaped "%00" keeps its place
  // in the result.
  CurlText decoded(curl_easy_unescape(nullptr, plus.data(), static_cast<int>(plus.size()), &length),
                   &curl_free);
  if (!decoded) return lossy_utf8(plus);
  return lossy_utf8(std::string_view(decoded.get(), static_cast<std::size_t>(length)));
}

// Lengths first, then every byte, with no early exit.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

constexpr std::string_view kBadRequest = "400 Bad Request";

CallbackVerdict answer(std::string_view status, std::string_view message) {
  return {std::string(status), std::string(message), std::nullopt};
}

// With as_tuple, an aborted operation arrives as an error value and not as an exception, so this
// check is what turns a cancellation into a thrown operation_canceled error.
void throw_if_called_off(asio::cancellation_state state) {
  if (state.cancelled() != asio::cancellation_type::none) {
    throw std::system_error(std::make_error_code(std::errc::operation_canceled));
  }
}

}  // namespace

// Example: "a b/é" gives "a+b%2F%C3%A9"; each other byte is written as two upper-case hex digits,
// high nibble first.
std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::optional<std::string> authorize_address(std::string_view dashboard_url,
                                             const AuthorizeRequest& request) {
  UrlHandle url(curl_url(), &curl_url_cleanup);
  const std::string base(dashboard_url);
  // Setting the path replaces whatever path the base had, and clearing query and fragment lets the
  // pairs below start a fresh query after "?".
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_PATH, "/desktop/authorize", 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto address = url_part(url.get(), CURLUPART_URL);
  if (!address) return std::nullopt;
  // Each key and value goes through form_encode, so a state of "a b" arrives as "state=a+b".
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {"response_type", "code"},
      {"client_id", kClientId},
      {"redirect_uri", request.redirect_uri},
      {"state", request.state},
      {"code_challenge", request.code_challenge},
      {"code_challenge_method", "S256"},
      {"device_name", request.device_name},
  };
  char separator = '?';
  for (const auto& [key, value] : pairs) {
    *address += separator;
    *address += form_encode(key);
    *address += '=';
    *address += form_encode(value);
    separator = '&';
  }
  return address;
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // A piece with no "&" after it is the last one; an empty piece, as in "a=1&&b=2", is skipped.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    const std::string key = form_decode(piece.substr(0, eq));
    if (key != name) continue;
    // A key without "=" yields an empty value, so a bare "error" still counts as present.
    return eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
  }
  return std::nullopt;
}

std::string sign_in_reply(std::string_view status, std::string_view message) {
  std::string page =
      "<!doctype html><meta charset=utf-8><title>Harborlume Vigil</title><style>body{font:15px/1.5 "
      "-apple-system,'Segoe UI',sans-serif;max-width:32rem;margin:20vh auto;padding:0 1rem;color:#15191e}"
      "@media(prefers-color-scheme:dark){body{background:#161616;color:#ededed}}</style>"
      "<h1 style='font-size:18px'>";
  page += message;
  page += "</h1><p>You can close this tab.</p>";
  // Only a 200 answer asks the browser to close the tab; error pages stay open to be read.
  if (status.starts_with("200")) page += "<script>window.close()</script>";
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  out += std::to_string(page.size());
  out += "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  out += page;
  return out;
}

CallbackVerdict judge_callback(std::string_view request, std::string_view expected_state) {
  const std::string text = lossy_utf8(request);
  std::string_view line(text);
  // Only the request line is judged: everything up to the first line feed, without a trailing
  // carriage return.
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() < 4 || !line.starts_with("GET ")) return answer(kBadRequest, "Bad request");
  std::string_view target = line.substr(4);
  // For "GET /callback?code=x HTTP/1.1" the target is "/callback?code=x"; with no further space
  // the rest of the line is taken.
  target = target.substr(0, target.find(' '));

  UrlHandle url(curl_url(), &curl_url_cleanup);
  // A request target holds only a path and query, so a fixed loopback origin is put in front for
  // curl to parse it as an absolute URL.
  const std::string absolute = "http://127.0.0.1" + std::string(target);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, absolute.c_str(), 0) != CURLUE_OK) {
    return answer(kBadRequest, "Bad request");
  }
  if (url_part(url.get(), CURLUPART_PATH) != "/callback") return answer("404 Not Found", "Not found");
  const std::string query = url_part(url.get(), CURLUPART_QUERY).value_or("");

  // State is checked before error and code, so neither a cancellation nor a code ends the wait
  // without the expected state; a missing state is compared as empty text.
  if (!same_secret(query_param(query, "state").value_or(""), expected_state)) {
    return answer(kBadRequest, "This sign-in link has expired. Start again from the app.");
  }
  if (query_param(query, "error")) {
    return {"200 OK", "Sign-in cancelled", CallbackOutcome{.cancelled_in_browser = true, .code = {}}};
  }
  // An empty code, or one longer than kMaxCodeBytes, falls through to the 400 answer and the wait
  // goes on.
  if (auto code = query_param(query, "code"); code && !code->empty() && code->size() <= kMaxCodeBytes) {
    return {"200 OK", "Vigil is signed in.", CallbackOutcome{.cancelled_in_browser = false, .code = *code}};
  }
  return answer(kBadRequest, "Bad request");
}

Result<asio::ip::tcp::acceptor> open_loopback_listener(const asio::any_io_executor& executor) {
  asio::ip::tcp::acceptor listener(executor);
  std::error_code ec;
  const asio::ip::tcp::endpoint where(asio::ip::address_v4::loopback(), 0);
  listener.open(where.protocol(), ec);
  if (!ec) listener.bind(where, ec);
  if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
  // Each step runs only if the ones before it succeeded, and the error of any step, this read of
  // the bound endpoint included, collapses into one message.
  if (!ec) listener.local_endpoint(ec);
  if (ec) return fail(ErrorKind::io, "Couldn't start the sign-in listener.");
  return listener;
}

// GCC 12 inlines Asio's frame allocation here and then takes the frame's own operator delete for a
// mismatch with the global operator new inside it (GCC bug 109224, a false positive: Asio pairs
// them itself).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
asio::awaitable<CallbackOutcome> wait_for_callback(asio::ip::tcp::acceptor& listener,
                                                   std::string expected_state,
                                                   std::chrono::milliseconds read_limit) {
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto [accept_error, socket] =
        co_await listener.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
    throw_if_called_off(co_await asio::this_coro::cancellation_state);
    if (accept_error) continue;  // a failed accept only ends that connection

    std::array<char, kCallbackReadBytes> buffer{};
    // A new timer for each connection, so read_limit bounds one connection's wait for its request,
    // not the whole sign-in.
    asio::steady_timer limit(executor, read_limit);
    // Whichever finishes first wins and the other is cancelled; the variant's index is 0 when the
    // read finished first and 1 when the timer did.
    auto first = co_await (
        socket.async_read_some(asio::buffer(buffer), asio::experimental::as_tuple(asio::use_awaitable)) ||
        limit.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    throw_if_called_off(co_await asio::this_coro::cancellation_state);
    std::error_code ignored;
    if (first.index() != 0 || std::get<0>(std::get<0>(first))) {
      socket.close(ignored);  // silent, broken or too slow: no answer
      continue;
    }
    // Only this one read is judged, so a request split across several reads is judged on its first
    // part alone.
    const std::size_t got = std::get<1>(std::get<0>(first));
    const CallbackVerdict verdict = judge_callback(std::string_view(buffer.data(), got), expected_state);
    const std::string reply = sign_in_reply(verdict.status, verdict.message);
    co_await asio::async_write(socket, asio::buffer(reply),
                               asio::experimental::as_tuple(asio::use_awaitable));
    // The send side is shut down before closing, which marks the end of the answer to the browser.
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
    // Only a verdict with an outcome ends the wait; any other request has been answered, and the
    // loop accepts the next connection.
    if (verdict.outcome) co_return *verdict.outcome;
    throw_if_called_off(co_await asio::this_coro::cancellation_state);
  }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace vigil::api
