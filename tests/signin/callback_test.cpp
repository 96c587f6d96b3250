// The browser half of a sign-in on its own: the PKCE values, the authorize address, the judge of
// one callback request, the answer page and the listener's loop over real loopback connections.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "app/api/pkce.hpp"
#include "app/api/sign_in_callback.hpp"

namespace vigil::api {
namespace {

using namespace std::chrono_literals;

// The last character is 's', which the case table relies on to build a state that differs only at
// its end.
constexpr std::string_view kState = "expected-state-0123456789abcdefghijklmnopqrs";
// Sentence the listener answers when the state is missing or does not match.
constexpr std::string_view kExpired = "This sign-in link has expired. Start again from the app.";

// A minimal HTTP/1.1 GET request with a Host header and no body.
std::string get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// A callback target with the expected state first, followed by `rest`.
std::string with_state(std::string_view rest) {
  return "/callback?state=" + std::string(kState) + std::string(rest);
}

TEST(Pkce, TokensAreUnpaddedBase64UrlAndTheChallengeIsS256) {
  const auto a = random_url_token();
  const auto b = random_url_token();
  ASSERT_TRUE(a && b);
  // 43 characters is the length of 32 bytes in unpadded base64url, and two draws must differ.
  EXPECT_EQ(a->size(), 43u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // The example of RFC 7636, appendix B.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(AuthorizeAddress, ReplacesThePathAndFormEncodesThePairsInOrder) {
  // The base address's path is thrown away and /desktop/authorize is put in its place; the pairs
  // keep a fixed order, and a space in the device name becomes '+'.
  const auto address = authorize_address("https://dash.example:8443/some/base/",
                                         {"http://127.0.0.1:5000/callback", "st", "ch", "This computer"});
  ASSERT_TRUE(address);
  EXPECT_EQ(*address,
            "https://dash.example:8443/desktop/authorize?response_type=code&client_id=harborlume-desktop"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fcallback&state=st&code_challenge=ch"
            "&code_challenge_method=S256&device_name=This+computer");
  // Letters, digits and * - . _ are kept; ~ is percent-encoded, a space becomes '+', '+' and '/'
  // are percent-encoded, and é is encoded as its UTF-8 bytes.
  EXPECT_EQ(form_encode("a*b-c.d_e~f g+h/é"), "a*b-c.d_e%7Ef+g%2Bh%2F%C3%A9");
}

TEST(QueryParam, DecodesKeysAndValuesAndTakesTheFirstPair) {
  // Keys are decoded before matching, so %63ode matches "code"; the first match wins, and '+'
  // decodes to a space while %2B decodes to '+'.
  EXPECT_EQ(query_param("a=1&%63ode=x+y%2Bz&code=later", "code"), "x y+z");
  // A key with no '=' counts as present, with an empty value.
  EXPECT_EQ(query_param("&&code&x=1", "code"), "");
  // A byte that isn't valid UTF-8 is replaced instead of passed through.
  EXPECT_EQ(query_param("x=%FF", "x"), "\xEF\xBF\xBD");
  // A key must match in full, so "codes" does not match "code".
  EXPECT_EQ(query_param("codes=1", "code"), std::nullopt);
}

TEST(CallbackJudge, AnswersEveryRequestAsTheListenerTableSays) {
  struct Case {
    std::string request;
    std::string status;
    std::string_view message;
    bool ends = false;
    bool cancelled = false;
    std::string code = {};
  };
  // A state one character short, and one of the same length differing only in its last character,
  // check that the whole state is compared.
  const std::string state_prefix(kState.substr(0, kState.size() - 1));
  std::string last_changed(kState);
  last_changed.back() = last_changed.back() == 's' ? 't' : 's';
  // An error wins over a code and ends the sign-in as cancelled. The code can be 512 characters
  // but not 513, and an empty or missing code is a bad request. Other paths get 404, and only an
  // uppercase GET is accepted. A request with no header terminator is still judged.
  const Case cases[] = {
      {get(with_state("&code=abc")), "200 OK", "Vigil is signed in.", true, false, "abc"},
      {get("/callback?code=abc"), "400 Bad Request", kExpired},
      {get("/callback?code=abc&state=wrong"), "400 Bad Request", kExpired},
      {get("/callback?code=abc&state=" + state_prefix), "400 Bad Request", kExpired},
      {get("/callback?code=abc&state=" + last_changed), "400 Bad Request", kExpired},
      {get(with_state("&error=access_denied&code=abc")), "200 OK", "Sign-in cancelled", true, true},
      {get(with_state("&error")), "200 OK", "Sign-in cancelled", true, true},
      {get(with_state("&code=" + std::string(512, 'c'))), "200 OK", "Vigil is signed in.", true, false,
       std::string(512, 'c')},
      {get(with_state("&code=" + std::string(513, 'c'))), "400 Bad Request", "Bad request"},
      {get(with_state("&code=")), "400 Bad Request", "Bad request"},
      {get(with_state("")), "400 Bad Request", "Bad request"},
      {get(with_state("&%63ode=a+b")), "200 OK", "Vigil is signed in.", true, false, "a b"},
      {get("/favicon.ico"), "404 Not Found", "Not found"},
      {"POST " + with_state("&code=abc") + " HTTP/1.1\r\n\r\n", "400 Bad Request", "Bad request"},
      {"get " + with_state("&code=abc") + " HTTP/1.1\r\n\r\n", "400 Bad Request", "Bad request"},
      {"GET", "400 Bad Request", "Bad request"},
      {"", "400 Bad Request", "Bad request"},
      {"GET " + with_state("&code=abc"), "200 OK", "Vigil is signed in.", true, false, "abc"},
  };
  for (const Case& c : cases) {
    // Only the first 80 characters are traced, because some requests hold 512-character codes.
    SCOPED_TRACE(c.request.substr(0, 80));
    const CallbackVerdict verdict = judge_callback(c.request, kState);
    EXPECT_EQ(verdict.status, c.status);
    EXPECT_EQ(verdict.message, c.message);
    ASSERT_EQ(verdict.outcome.has_value(), c.ends);
    if (c.ends) {
      EXPECT_EQ(verdict.outcome->cancelled_in_browser, c.cancelled);
      EXPECT_EQ(verdict.outcome->code, c.code);
    }
  }
}

TEST(CallbackReply, SaysItsLengthAndClosesTheTabOnlyOnSuccess) {
  for (const auto& [status, closes] : {std::pair{"200 OK", true}, std::pair{"400 Bad Request", false}}) {
    const std::string reply = sign_in_reply(status, "Vigil is signed in.");
    const auto split = reply.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    const std::string head = reply.substr(0, split);
    const std::string page = reply.substr(split + 4);
    EXPECT_TRUE(head.starts_with(std::string("HTTP/1.1 ") + status + "\r\n"));
    // Content-Length must equal the byte size of the page after the blank line.
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(page.size())), std::string::npos);
    EXPECT_NE(head.find("\r\nCache-Control: no-store"), std::string::npos);
    EXPECT_NE(head.find("\r\nConnection: close"), std::string::npos);
    EXPECT_NE(page.find("<h1 style='font-size:18px'>Vigil is signed in.</h1>"), std::string::npos);
    // The script that closes the tab is added only to the 200 answer.
    EXPECT_EQ(page.ends_with("<script>window.close()</script>"), closes);
  }
}

// A client on its own thread: connects, sends `request` (nothing when empty, then waits to be
// closed) and answers what came back.
std::string round_trip(unsigned short port, const std::string& request) {
  // Each call has its own io_context, so it blocks only the browser thread.
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  if (!request.empty()) asio::write(socket, asio::buffer(request));
  std::string answer;
  std::error_code ec;
  // Reads until the listener closes; the error code absorbs the end of stream, so a connection
  // closed without an answer gives an empty string.
  asio::read(socket, asio::dynamic_buffer(answer), ec);
  return answer;
}

TEST(CallbackListener, ServesOneConnectionAtATimeUntilTheRightRequest) {
  asio::io_context io;
  // The listener binds a loopback address, and its port is read back from the socket.
  auto listener = open_loopback_listener(io.get_executor());
  ASSERT_TRUE(listener) << listener.error().message;
  const unsigned short port = listener->local_endpoint().port();
  EXPECT_TRUE(listener->local_endpoint().address().is_loopback());

  std::string silent, wrong_path, wrong_state, right;
  // Connections are made one after another, so the listener must finish or drop each one before it
  // accepts the next.
  std::thread browser([&] {
    silent = round_trip(port, "");  // closed without an answer once its time is up
    wrong_path = round_trip(port, get("/favicon.ico"));
    wrong_state = round_trip(port, get("/callback?state=nope&code=abc"));
    right = round_trip(port, get(with_state("&code=the-code")));
  });
  std::optional<CallbackOutcome> outcome;
  // The 200ms limit lets the silent connection be dropped so the later requests are served.
  asio::co_spawn(io, wait_for_callback(*listener, std::string(kState), 200ms),
                 [&](std::exception_ptr e, CallbackOutcome o) {
                   if (!e) outcome = o;
                 });
  // run returns once the listener coroutine has finished, which happens only after the right
  // request.
  io.run();
  browser.join();
  EXPECT_EQ(silent, "");
  EXPECT_TRUE(wrong_path.starts_with("HTTP/1.1 404 Not Found\r\n"));
  EXPECT_NE(wrong_state.find(kExpired), std::string::npos);
  EXPECT_TRUE(right.starts_with("HTTP/1.1 200 OK\r\n"));
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->cancelled_in_browser);
  EXPECT_EQ(outcome->code, "the-code");
}

TEST(CallbackListener, EndsWhenCalledOff) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context io;
  auto listener = open_loopback_listener(io.get_executor());
  ASSERT_TRUE(listener);
  int winner = -1;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer soon(io, 20ms);
        // With the || operator, the first awaitable to finish wins and the other is cancelled;
        // index 1 means the timer won and the listener ended without a callback.
        auto first = co_await (wait_for_callback(*listener, std::string(kState)) ||
                               soon.async_wait(asio::use_awaitable));
        winner = static_cast<int>(first.index());
      },
      asio::detached);
  io.run();
  EXPECT_EQ(winner, 1);
}

}  // namespace
}  // namespace vigil::api
