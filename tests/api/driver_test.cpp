// The request driver against the fake HTTPS service: how answers and failures become values and
// errors, the slow-down retries, time limits, redirects and TLS.
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/service_fixture.hpp"
#include "app/api/driver.hpp"
#include "support/run_async.hpp"

namespace vigil::test {
namespace {

using namespace std::chrono_literals;
using api::ApiResult;

// The one path all scripted replies in these tests answer, unless a test names another.
constexpr const char* kPath = "/v1/desktop/me";

// The defaults (status 0, no retry-after, no error code) fit failures that have no answer behind
// them, such as a time-out or an unreachable host.
struct Expected {
  ErrorKind kind;
  std::string text;
  std::uint16_t status = 0;
  std::optional<std::uint64_t> retry_after = {};
  std::string error_code = {};
};

// An ASSERT here returns from this helper only, and the calling test goes on. Its message reads
// result->dump(), which is only evaluated when the assertion fails, that is, when there is a
// value.
void expect_error(const ApiResult<Json>& result, const Expected& want, const std::string& label) {
  ASSERT_FALSE(result.has_value()) << label << ": succeeded with " << result->dump();
  const auto& e = result.error();
  EXPECT_EQ(e.kind, want.kind) << label;
  EXPECT_EQ(e.message, want.text) << label;
  EXPECT_EQ(e.status, want.status) << label;
  EXPECT_EQ(e.retry_after, want.retry_after) << label;
  EXPECT_EQ(e.error_code, want.error_code) << label;
}

// A pause that only notes how long it was asked to wait.
struct RecordedPauses {
  std::vector<std::chrono::seconds> waits;
  // The lambda keeps `this`, so the RecordedPauses must outlive the send it is given to. It
  // finishes at once, so no time passes in a test.
  api::Pause pause() {
    return [this](std::chrono::seconds s) -> asio::awaitable<bool> {
      waits.push_back(s);
      co_return true;
    };
  }
};

using DriverTest = ServiceTest;

// A JSON text followed by spaces up to `size` bytes.
std::string padded(std::string json, std::size_t size) {
  // `size` must not be below json.size(). For example, padded("[0]", 5) gives "[0]" followed by
  // two spaces.
  return json + std::string(size - json.size(), ' ');
}

// Each reply is scripted for one request and no case may pause. On success, a body that is
// missing, not JSON, nested too deeply, followed by other bytes, or cut at the limit reads as null
// rather than as an error.
TEST_F(DriverTest, AnswersBecomeValuesOrErrorsWithTheirSentences) {
  struct Case {
    std::string label;
    Reply reply;
    std::optional<Json> value;  // success with this value; else the error below
    Expected error = {};
  };
  const Case cases[] = {
      {"200 with JSON", Reply::json(R"({"b":1,"a":2})"), Json::parse(R"({"b":1,"a":2})")},
      {"204", Reply::empty(204), Json(nullptr)},
      {"200 without a body", Reply::empty(200), Json(nullptr)},
      {"200 that is not JSON", Reply::malformed(), Json(nullptr)},
      {"200 nested 100,000 levels deep", Reply::json(std::string(100'000, '[')), Json(nullptr)},
      {"200 with a NUL byte after the value", Reply::json(std::string("{\"a\":1}\0junk", 13)), Json(nullptr)},
      // Without a Content-Length: reading stops past the limit, and the body counts as cut short.
      {"200 of exactly the answer limit", Reply::unsized(padded("[0]", api::kAnswerLimit)),
       Json::parse("[0]")},
      {"200 over the answer limit", Reply::unsized(padded("[0]", api::kAnswerLimit + 1)), Json(nullptr)},
      // Announced over the limit: refused from its head, as a body cut short.
      {"200 announced over the answer limit", Reply::json(padded("[0]", api::kAnswerLimit + 1)),
       Json(nullptr)},
      {"200 announced at exactly the answer limit", Reply::json(padded("[0]", api::kAnswerLimit)),
       Json::parse("[0]")},
      {"404 over the answer limit",
       [] {
         // Switched to unsized, so the body comes without a Content-Length and is cut at the
         // limit. The error still comes from the status alone.
         Reply r = Reply::json(padded(R"({"error":"gone"})", api::kAnswerLimit + 1), 404);
         r.mode = Reply::Mode::unsized;
         return r;
       }(),
       {},
       {ErrorKind::service, "Harborlume refused the request (404 error).", 404}},
      {"404 announced over the answer limit",
       Reply::json(padded(R"({"error":"gone"})", api::kAnswerLimit + 1), 404),
       {},
       {ErrorKind::service, "Harborlume refused the request (404 error).", 404}},
      {"401 whatever its body",
       Reply::json(R"({"error":"fine actually"})", 401),
       {},
       {ErrorKind::signed_out, "This device was signed out of Harborlume.", 401}},
      {"413",
       Reply::json(R"({"error":"too_large"})", 413),
       {},
       {ErrorKind::service, "A batch was too large for Harborlume.", 413}},
      {"403 policy_locked",
       Reply::refused(403, "policy_locked"),
       {},
       {ErrorKind::service, "Harborlume refused the request (403 policy_locked).", 403, {}, "policy_locked"}},
      {"422 with a field",
       Reply::json(R"({"error":"invalid","field":"class"})", 422),
       {},
       {ErrorKind::service, "Harborlume refused the request (422 invalid (class)).", 422, {}, "invalid"}},
      {"400 whose error is a number",
       Reply::json(R"({"error":5})", 400),
       {},
       {ErrorKind::service, "Harborlume refused the request (400 error).", 400}},
      {"404 that is not JSON",
       Reply::json("<html>no</html>", 404),
       {},
       {ErrorKind::service, "Harborlume refused the request (404 error).", 404}},
      {"409",
       Reply::refused(409, "exists"),
       {},
       {ErrorKind::service, "Harborlume refused the request (409 exists).", 409, {}, "exists"}},
      {"429 without Retry-After",
       Reply::slow_down(),
       {},
       {ErrorKind::offline, "Harborlume asked us to slow down.", 429}},
      {"500", Reply::problem(500), {}, {ErrorKind::offline, "Harborlume had a problem (500).", 500}},
      {"503 with Retry-After is not waited out",
       Reply::problem(503).with_header("Retry-After", "10"),
       {},
       {ErrorKind::offline, "Harborlume had a problem (503).", 503, 10}},
      {"a 3xx that is not followed",
       Reply::empty(302),
       {},
       {ErrorKind::offline, "Harborlume had a problem (302).", 302}},
  };
  for (const auto& c : cases) {
    // The reply answers the next request to kPath, once.
    service.script("GET", kPath, c.reply);
    RecordedPauses pauses;
    const auto result = run_async(api::send_with_retry(get(kPath), pauses.pause()));
    if (c.value) {
      ASSERT_TRUE(result.has_value()) << c.label << ": " << result.error().message;
      EXPECT_EQ(*result, *c.value) << c.label;
      // The text comparison also checks member order, which == alone need not.
      EXPECT_EQ(result->dump(), c.value->dump()) << c.label << ": members keep their order";
    } else {
      expect_error(result, c.error, c.label);
    }
    EXPECT_TRUE(pauses.waits.empty()) << c.label;
  }
  // One request per case shows that no answer was retried.
  EXPECT_EQ(service.requests_to("GET", kPath).size(), std::size(cases)) << "each answer came from one send";
}

TEST_F(DriverTest, SevenSlowDownsInARowAreWaitedOutSixTimes) {
  // Seven replies, each asking for 5 seconds: the first six are waited out, and the seventh is
  // given back as the error with its retry-after of 5.
  for (int i = 0; i < 7; ++i) service.script("GET", kPath, Reply::slow_down("5"));
  RecordedPauses pauses;
  const auto result = run_async(api::send_with_retry(get(kPath), pauses.pause()));
  expect_error(result, {ErrorKind::offline, "Harborlume asked us to slow down.", 429, 5}, "seventh 429");
  EXPECT_EQ(pauses.waits, std::vector<std::chrono::seconds>(6, 5s));
  EXPECT_EQ(service.requests_to("GET", kPath).size(), 7u);
}

TEST_F(DriverTest, RetryAfterDecidesWhetherASlowDownIsWaitedOut) {
  struct Case {
    std::string retry_after;
    std::optional<std::uint64_t> wait;  // waited out, then the next answer (success) is given
  };
  // A wait counts only as plain decimal seconds with an optional plus and surrounding spaces or
  // tabs, up to 120. "121" is a number but too long to wait, while the rest are no number at all.
  const Case cases[] = {
      {"5", 5},
      {"+7", 7},
      {"  9  ", 9},
      {"\t3", 3},
      {"0", 0},
      {"120", 120},
      {"121", std::nullopt},
      {"5s", std::nullopt},
      {"-5", std::nullopt},
      {"2.5", std::nullopt},
      {"", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
  };
  for (const auto& c : cases) {
    service.script("GET", kPath, Reply::slow_down(c.retry_after));
    // The success that follows a waited-out slow-down.
    service.script("GET", kPath, Reply::json(R"({"ok":true})"));
    RecordedPauses pauses;
    const auto result = run_async(api::send_with_retry(get(kPath), pauses.pause()));
    if (c.wait) {
      EXPECT_TRUE(result.has_value()) << "'" << c.retry_after << "'";
      EXPECT_EQ(pauses.waits, std::vector<std::chrono::seconds>{std::chrono::seconds(*c.wait)})
          << "'" << c.retry_after << "'";
    } else {
      // Given at once, with the retry-after when it was a number at all (the sync loop may use it).
      const std::optional<std::uint64_t> kept =
          c.retry_after == "121" ? std::optional<std::uint64_t>(121) : std::nullopt;
      // Only "121" keeps its number. For every other case the value is none, since it was not a
      // number.
      expect_error(result, {ErrorKind::offline, "Harborlume asked us to slow down.", 429, kept},
                   "'" + c.retry_after + "'");
      EXPECT_TRUE(pauses.waits.empty()) << "'" << c.retry_after << "'";
      // An unwaited slow-down leaves the scripted success queued. This send uses it up, so the
      // next case's replies line up.
      run_async(api::send_with_retry(get(kPath), pauses.pause()));  // uses up the scripted success
    }
  }
}

TEST(RetryAfter, OnlyPlainSecondsCount) {
  // The whole 64-bit range is read, with a plus sign and tabs around the digits allowed.
  EXPECT_EQ(api::parse_retry_after("18446744073709551615"), 18446744073709551615ull);
  EXPECT_EQ(api::parse_retry_after(" +0\t"), 0u);
  for (const char* bad : {"+", "++1", "1 2", "0x10", "1e3",
                          "\x01"
                          "1",
                          "1\x7f",
                          "\xc2\xa0"
                          "1",
                          " "}) {
    // Refused: a second sign, a space inside, hex, an exponent, control bytes, bytes beyond ASCII
    // and a blank value.
    EXPECT_EQ(api::parse_retry_after(bad), std::nullopt) << bad;
  }
}

TEST_F(DriverTest, NoAnswerIsATimeOutOrUnreachable) {
  // A 300 ms limit, so a hanging reply fails quickly.
  const auto quick = make_client(300ms);
  service.script("GET", kPath, Reply::hang());
  expect_error(run_async(api::send_with_retry(quick.request("GET", service.url() + kPath))),
               {ErrorKind::offline, "Harborlume did not answer in time."}, "hang");

  // A status and headers, then silence: the answer arrived, its body counts as null.
  service.script("GET", kPath, Reply::cut_body(R"({"accepted":{"sessions":1}})"));
  // (A limit long enough for the head to arrive on a busy machine.)
  const auto cut = run_async(api::send_with_retry(make_client(1s).request("GET", service.url() + kPath)));
  // The status and headers came, so this is an answer, not a time-out, even though the body never
  // finished.
  ASSERT_TRUE(cut.has_value()) << cut.error().message;
  EXPECT_TRUE(cut->is_null());

  // An informational answer announces the answer still to come; silence or a closed connection
  // after it is no answer.
  const std::string early_hints = "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n";
  expect_error(
      run_async(api::send_with_retry(quick.request("GET", service.raw_peer(early_hints, true) + kPath))),
      {ErrorKind::offline, "Harborlume did not answer in time."}, "103, then silence");
  expect_error(
      run_async(api::send_with_retry(client.request("GET", service.raw_peer(early_hints, false) + kPath))),
      {ErrorKind::offline, "Can't reach Harborlume."}, "103, then closed");
  // The final answer after it counts as usual.
  expect_error(run_async(api::send_with_retry(client.request(
                   "GET", service.raw_peer(early_hints + "HTTP/1.1 503 Service Unavailable\r\n"
                                                         "Content-Length: 0\r\nRetry-After: 7\r\n\r\n",
                                           false) +
                              kPath))),
               {ErrorKind::offline, "Harborlume had a problem (503).", 503, 7}, "103, then 503");

  // The service is gone at the block's end, so nothing listens on its port any more when the
  // request is made.
  int closed_port = 0;
  {
    FakeService gone;
    closed_port = gone.port();
  }
  expect_error(run_async(api::send_with_retry(
                   client.request("GET", "https://127.0.0.1:" + std::to_string(closed_port) + kPath))),
               {ErrorKind::offline, "Can't reach Harborlume."}, "closed port");
}

TEST_F(DriverTest, OnlyHttpsIsSpokenAndOnlyToAVerifiedService) {
  // Plain http fails before anything is sent.
  expect_error(run_async(api::send_with_retry(
                   client.request("GET", "http://127.0.0.1:" + std::to_string(service.port()) + kPath))),
               {ErrorKind::offline, "Can't reach Harborlume."}, "http");
  // The system's roots do not know the fake's authority: verification refuses it.
  auto system_roots = api::build_api_client(service.url(), service.url());
  // Built with the system's root certificates only, not the fake's authority.
  ASSERT_TRUE(system_roots.has_value());
  expect_error(run_async(api::send_with_retry(system_roots->request("GET", service.url() + kPath))),
               {ErrorKind::offline, "Can't reach Harborlume."}, "untrusted certificate");
  // Neither refused attempt reached the service.
  EXPECT_TRUE(service.requests().empty());

  // A trusted service sees the user agent, and no cookie is kept.
  service.set_default("GET", "/cookie", Reply::empty().with_header("Set-Cookie", "session=abc"));
  ASSERT_TRUE(run_async(api::send_with_retry(get("/cookie"))).has_value());
  ASSERT_TRUE(run_async(api::send_with_retry(get("/cookie"))).has_value());
  const auto seen = service.requests_to("GET", "/cookie");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("User-Agent"), "HarborlumeDesktop/0.4.3");
  // The second request carries no Cookie, although the first answer set one.
  EXPECT_EQ(seen[1].header("Cookie"), std::nullopt);
}

TEST_F(DriverTest, RedirectsAreFollowedButTheTokenStaysWithItsHost) {
  // Same host: followed with the token.
  service.script("GET", kPath, Reply::redirect(service.url() + "/moved/here"));
  service.script("GET", "/moved/here", Reply::json(R"({"here":true})"));
  auto same = run_async(api::send_with_retry(get(kPath).bearer("secret-token")));
  ASSERT_TRUE(same.has_value()) << same.error().message;
  EXPECT_EQ((*same)["here"], true);
  EXPECT_EQ(service.requests_to("GET", "/moved/here").at(0).header("Authorization"), "Bearer secret-token");

  // Another host: followed, but without the token.
  service.script("GET", kPath, Reply::redirect(service.url_as("localhost") + "/elsewhere"));
  service.script("GET", "/elsewhere", Reply::json(R"({"there":true})"));
  // url_as gives the same service under another host name, so the redirect counts as going to
  // another host and the token is withheld.
  auto other = run_async(api::send_with_retry(get(kPath).bearer("secret-token")));
  ASSERT_TRUE(other.has_value()) << other.error().message;
  const auto elsewhere = service.requests_to("GET", "/elsewhere").at(0);
  EXPECT_TRUE(elsewhere.host.starts_with("localhost")) << elsewhere.host;
  EXPECT_EQ(elsewhere.header("Authorization"), std::nullopt);

  // Never to plain http, and at most 10 in a row.
  service.script("GET", kPath,
                 Reply::redirect("http://127.0.0.1:" + std::to_string(service.port()) + "/plain"));
  // A redirect to plain http fails as unreachable rather than being followed.
  expect_error(run_async(api::send_with_retry(get(kPath))), {ErrorKind::offline, "Can't reach Harborlume."},
               "to http");
  // Redirects to itself without end. The eleventh request's redirect is refused.
  service.set_default("GET", "/loop", Reply::redirect(service.url() + "/loop"));
  expect_error(run_async(api::send_with_retry(get("/loop"))), {ErrorKind::offline, "Can't reach Harborlume."},
               "loop");
  EXPECT_EQ(service.requests_to("GET", "/loop").size(), 11u) << "the first request and 10 redirects";
}

// Runs `call` until `ready()` holds (looked at every few milliseconds), then drops it. True when
// the call was dropped rather than ending by itself.
asio::awaitable<bool> drop_when(asio::awaitable<ApiResult<Json>> call, std::function<bool()> ready) {
  using namespace asio::experimental::awaitable_operators;
  // Polls `ready` every 2 ms on the call's own executor.
  auto watch = [](std::function<bool()> ready) -> asio::awaitable<void> {
    asio::steady_timer tick(co_await asio::this_coro::executor);
    while (!ready()) {
      tick.expires_after(2ms);
      co_await tick.async_wait(asio::use_awaitable);
    }
  };
  // The || operator ends when either side does and cancels the other. Index 1 means the watch
  // finished first, so the call was dropped.
  auto winner = co_await (std::move(call) || watch(std::move(ready)));
  co_return winner.index() == 1;
}

TEST_F(DriverTest, ADroppedCallStopsItsTransferAndItsWait) {
  // Both calls would run far past 30 seconds on their own (the 60-second limit, then a 120-second
  // wait), so finishing sooner proves that both were dropped.
  const auto started = std::chrono::steady_clock::now();
  // A service that never answers, within the full 60-second limit.
  service.script("GET", kPath, Reply::hang());
  // Dropped once the request has reached the service, so the transfer is under way when it is
  // called off.
  EXPECT_TRUE(run_async(drop_when(api::send_with_retry(get(kPath)),
                                  [&] { return service.requests_to("GET", kPath).size() == 1; })));
  // A slow-down of two minutes, waited out on a real timer.
  service.script("GET", kPath, Reply::slow_down("120"));
  bool pausing = false;
  // Marks the wait before starting it on a real timer, so the drop lands while the timer is
  // running.
  const api::Pause pause = [&](std::chrono::seconds s) -> asio::awaitable<bool> {
    pausing = true;
    co_return co_await api::timer_pause(s);
  };
  EXPECT_TRUE(run_async(drop_when(api::send_with_retry(get(kPath), pause), [&] { return pausing; })));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "neither call ran to its end";
  // The hung request and the slowed-down one. Nothing was sent again after either drop.
  EXPECT_EQ(service.requests_to("GET", kPath).size(), 2u);
}

TEST(HttpClient, ATransferCalledOffBeforeItStartsEndsCancelledWithoutGoingOut) {
  auto http = api::HttpClient::create();
  ASSERT_TRUE(http.has_value()) << http.error().message;
  // Reserved and cancelled before start, so start must complete at once with cancelled and send
  // nothing.
  const auto id = (*http)->reserve();
  (*http)->cancel(id);
  std::optional<api::HttpOutcome> got;
  (*http)->start(id, api::HttpRequest{"GET", "https://127.0.0.1:9/", {}, std::nullopt},
                 [&](api::HttpOutcome outcome) { got = std::move(outcome); });
  // Checked right after start with nothing run in between: the callback ran inside start itself.
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->error(), api::HttpFailure::cancelled);
}

// The program's end: once shutdown returns no completion may run any more, since the run time it
// would reach is about to go.
TEST_F(DriverTest, AShutdownEndsTransfersUnderWayBeforeItReturns) {
  service.script("GET", kPath, Reply::hang());
  std::atomic<int> ended = 0;
  std::optional<api::HttpOutcome> under_way;
  const auto id = client.http->reserve();
  client.http->start(id, api::HttpRequest{"GET", service.url() + kPath, {}, std::nullopt},
                     [&](api::HttpOutcome outcome) {
                       under_way = std::move(outcome);
                       ++ended;
                     });
  while (service.requests_to("GET", kPath).empty()) std::this_thread::sleep_for(2ms);
  // By now the request has reached the service, so the transfer is under way as shutdown begins.
  client.http->shutdown();
  // The callback ran exactly once, and before shutdown returned.
  ASSERT_EQ(ended.load(), 1);
  EXPECT_EQ(under_way->error(), api::HttpFailure::cancelled);

  std::optional<api::HttpOutcome> later;
  // A start after shutdown completes at once, cancelled, without going out.
  client.http->start(client.http->reserve(), api::HttpRequest{"GET", service.url() + kPath, {}, std::nullopt},
                     [&](api::HttpOutcome outcome) { later = std::move(outcome); });
  ASSERT_TRUE(later.has_value()) << "a start after the shutdown ends at once";
  EXPECT_EQ(later->error(), api::HttpFailure::cancelled);
  // A second shutdown is also allowed.
  client.http->shutdown();
  // Only the first request ever reached the service.
  EXPECT_EQ(service.requests_to("GET", kPath).size(), 1u);
}

TEST_F(DriverTest, BodiesAndHeadersGoOutAsPrepared) {
  service.script("POST", "/echo", Reply::empty());
  const auto body = Json::parse(R"({"z":1,"a":[true,null]})");
  ASSERT_TRUE(run_async(api::send_with_retry(
                            client.request("POST", service.url() + "/echo").bearer("t0k").json(body)))
                  .has_value());
  const auto seen = service.requests_to("POST", "/echo").at(0);
  // The body goes out as the JSON text, with its members in the order given.
  EXPECT_EQ(seen.body, R"({"z":1,"a":[true,null]})");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.header("Authorization"), "Bearer t0k");
}

}  // namespace
}  // namespace vigil::test
