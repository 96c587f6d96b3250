// The whole browser sign-in against the fake service: the browser step played by an HTTP client
// that follows the authorize address and the fake's redirect to the loopback callback.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <nlohmann/json.hpp>

#include "app/api/pkce.hpp"
#include "app/sync/loop_receive.hpp"
#include "app/sync/profile.hpp"
#include "app/sync/run_on_collector.hpp"
#include "app/sync/sign_in.hpp"
#include "app/sync/sync_pass.hpp"
#include "app/sync/upload_round.hpp"
#include "collector/collector.hpp"
#include "collector/store.hpp"
#include "signin/account_fixture.hpp"
#include "support/keyring_read.hpp"

namespace vigil::app::test {
namespace {

using namespace std::chrono_literals;
using vigil::test::Reply;

class SignInTest : public AccountTest {
 protected:
  explicit SignInTest(bool signed_in = false) : AccountTest(signed_in) {}

  SignInDeps deps() {
    return browser_sign_in(browser, [this] { return host; });
  }

  Status sign_in_now(SignInDeps with) {
    auto done = h.run(sign_in(*h.engine, std::move(with)));
    browser.join();
    return done;
  }
  Status sign_in_now() { return sign_in_now(deps()); }

  // Nothing of a sign-in was kept.
  void expect_untouched() {
    EXPECT_EQ(h.token(), std::nullopt);
    EXPECT_EQ(h.engine->settings.snapshot(), service_settings(service));
    EXPECT_FALSE(std::filesystem::exists(h.dir.path() / "settings.json"));
    EXPECT_EQ(vigil::test::read_one(*h.credentials, kService, "device-1").value(), std::nullopt);
  }

  Browser browser{service.ca_pem()};
  std::optional<std::string> host = "test-host";
};

TEST_F(SignInTest, TheWholeSignInStoresTheTokenAndStartsSyncing) {
  const int before = h.publications.load();
  ASSERT_TRUE(sign_in_now()) << "signed in";
  EXPECT_EQ(browser.callback_answer, 200);

  // The authorize address the browser was given.
  EXPECT_TRUE(browser.opened.starts_with(service.url() +
                                         "/desktop/authorize?response_type=code&client_id="
                                         "harborlume-desktop&redirect_uri=http%3A%2F%2F127.0.0.1%3A"));
  EXPECT_EQ(browser.param("code_challenge_method"), "S256");
  EXPECT_EQ(browser.param("device_name"), "test-host");
  EXPECT_EQ(browser.param("state").size(), 43u);

  // The token request, with the verifier whose challenge the browser carried.
  const auto token_requests = service.requests_to("POST", "/api/desktop/token");
  ASSERT_EQ(token_requests.size(), 1u);
  EXPECT_EQ(token_requests[0].header("Authorization"), std::nullopt);
  const Json body = Json::parse(token_requests[0].body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"grant_type", "code", "code_verifier", "redirect_uri", "device"}));
  EXPECT_EQ(body["grant_type"], "authorization_code");
  EXPECT_EQ(body["code"], std::string(vigil::test::kAuthorizationCode));
  EXPECT_EQ(api::code_challenge(body["code_verifier"].get<std::string>()), browser.param("code_challenge"));
  EXPECT_EQ(body["redirect_uri"], browser.param("redirect_uri"));
  EXPECT_EQ(
      body["device"].dump(),
      R"j({"name":"test-host","os":"linux","os_version":"Debian GNU/Linux 12 (bookworm)","arch":"x86_64",)j"
      R"j("app_version":"0.4.3"})j");

  // Keyring, settings, token, state and the first pass.
  EXPECT_EQ(vigil::test::read_one(*h.credentials, kService, "device-1").value(), "device-token-1");
  EXPECT_EQ(h.token(), "device-token-1");
  const Settings s = saved();
  EXPECT_EQ(s.device_id, "device-1");
  EXPECT_EQ(s.sent_device, "device-1");
  EXPECT_EQ(s.sent_token_fingerprint, token_fingerprint("device-token-1"));
  EXPECT_EQ(s.last_sync_at, std::nullopt);
  EXPECT_TRUE(s.consent_given);
  ASSERT_TRUE(s.account);
  EXPECT_EQ(*s.account, (Account{"ada@example.com", "Ada Lovelace", "ws-1", "Analytical Engines"}));
  EXPECT_EQ(s, h.engine->settings.snapshot());
  EXPECT_GT(h.publications.load(), before);
  EXPECT_EQ(h.run(receive(*h.loop)), LoopMessage::start);
}

TEST_F(SignInTest, TheDeviceNameFallsBackAndIsCutTo200Characters) {
  host = std::nullopt;
  ASSERT_TRUE(sign_in_now());
  EXPECT_NE(browser.opened.find("&device_name=This+computer"), std::string::npos);
  EXPECT_EQ(device_name(std::string()), "This computer");
  EXPECT_EQ(device_name(std::string("bad\xFF")), "This computer");
  std::string long_name;
  for (int i = 0; i < 250; ++i) long_name += "é";
  EXPECT_EQ(device_name(long_name), long_name.substr(0, 400));
}

TEST_F(SignInTest, AnIngestAddressIsTakenOnlyWhenItPassesTheCheck) {
  for (const std::string& ingest : {std::string("http://plain.example/"), service.url() + "/ingest/"}) {
    SCOPED_TRACE(ingest);
    service.script("POST", "/api/desktop/token",
                   Reply::json(R"({"token":"t","device_id":"device-1","user":{"email":"a@b"},)"
                               R"("workspace":{"id":"w","name":"W"},"ingest_url":")" +
                               ingest + "\"}"));
    ASSERT_TRUE(sign_in_now());
    const bool taken = ingest.starts_with("https://");
    EXPECT_EQ(saved().ingest_url, taken ? ingest : service.url() + "/");
    EXPECT_EQ(client_snapshot(*h.engine).ingest_url, taken ? ingest : service.url() + "/");
  }
}

TEST_F(SignInTest, AFailedTokenExchangeChangesNothing) {
  struct Case {
    Reply reply;
    std::string_view text;
  };
  const Case cases[] = {
      {Reply::refused(400, "invalid_grant"), "That sign-in link expired or was already used. Try again."},
      {Reply::unauthorized(), "This device was signed out of Harborlume."},
      {Reply::problem(503), "Harborlume had a problem (503)."},
      {Reply::json(R"({"token":"t"})"), "That sign-in link expired or was already used. Try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    service.script("POST", "/api/desktop/token", c.reply);
    const auto done = sign_in_now();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, c.text);
    expect_untouched();
  }
}

// The service names the device with an id that isn't text Vigil can store: the sign-in says so,
// and keeps nothing. Whether the parse of the answer stops at the id (nlohmann refuses bytes that
// are not UTF-8 and escaped halves of surrogate pairs) or the keyring would read it as another
// entry's name (a NUL), the sentence is the same.
TEST_F(SignInTest, ADeviceIdVigilCantKeepEndsTheSignInWithWhatHappenedAndChangesNothing) {
  const struct {
    const char* what;
    std::string device_id;  // as the answer's JSON text writes it
  } cases[] = {
      {"half a surrogate pair, escaped", R"(device-\ud800)"},
      {"a byte that is never UTF-8", "device-\xFF"},
      {"an overlong form of \"/\"", "device-\xC0\xAF"},
      {"a NUL, escaped", R"(device-0\u0000x)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service.script("POST", "/api/desktop/token",
                   Reply::json(R"({"token":"device-token-1","device_id":")" + c.device_id +
                               R"(","user":{"email":"a@b"},"workspace":{"id":"w","name":"W"}})"));
    const auto done = sign_in_now();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, ErrorKind::service);
    EXPECT_EQ(done.error().message,
              "Harborlume answered the sign-in with a device id Vigil can't keep (it isn't text Vigil can "
              "store), so nothing was signed in or saved. Try signing in again; if this keeps happening, the "
              "fault lies with Harborlume.");
    expect_untouched();
  }
}

TEST_F(SignInTest, AKeyringThatRefusesEndsTheSignInBeforeAnyChange) {
  h.credentials->set_unreachable(true);
  const auto done = sign_in_now();
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().message.starts_with("Couldn't save the sign-in to the system keychain: "));
  h.credentials->set_unreachable(false);
  expect_untouched();
}

TEST_F(SignInTest, TheBrowserCanCancelAndTheWaitEnds) {
  browser.callback_query = "&error=access_denied&code=abc";
  const auto cancelled = sign_in_now();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, "Sign-in was cancelled in the browser.");
  EXPECT_EQ(browser.callback_answer, 200);

  auto quick = deps();
  quick.open_browser = opener([](const std::string&) { return Status{}; });
  quick.wait = 0s;
  const auto timed_out = sign_in_now(quick);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message, "Sign-in timed out after 5 minutes. Try again.");

  quick.open_browser = opener([](const std::string&) { return fail(ErrorKind::io, "no browser"); });
  const auto no_browser = sign_in_now(quick);
  ASSERT_FALSE(no_browser);
  EXPECT_EQ(no_browser.error().message, "Couldn't open your browser.");
  expect_untouched();
}

// cancel_login: calls off every sign-in in progress.
void cancel_login(Engine& engine) {
  engine.login_cancel.cancel_all();
}

TEST_F(SignInTest, ACancelIsHeardBeforeAndAfterTheBrowserOpens) {
  // Before: the cancel arrives while the device name is read, before the browser opens.
  bool opened = false;
  auto early = deps();
  early.host_name = [this] {
    cancel_login(*h.engine);
    return std::optional<std::string>("test-host");
  };
  early.open_browser = opener([&](const std::string&) {
    opened = true;
    return Status{};
  });
  auto done = sign_in_now(early);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "cancelled");
  EXPECT_FALSE(opened);

  // After: the browser is open and the listener waits.
  auto late = deps();
  late.open_browser = opener([this](const std::string&) {
    asio::post(h.io, [this] { cancel_login(*h.engine); });
    return Status{};
  });
  done = sign_in_now(late);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "cancelled");

  // A newer sign-in cancels one still waiting.
  bool first_opened = false;
  auto first_deps = deps();
  first_deps.open_browser = opener([&](const std::string&) {
    first_opened = true;
    return Status{};
  });
  auto first = asio::co_spawn(h.io, sign_in(*h.engine, first_deps), asio::use_future);
  while (!first_opened) h.io.run_one_for(10ms);
  ASSERT_TRUE(sign_in_now());
  ASSERT_EQ(first.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(first.get().error().message, "cancelled");
  cancel_login(*h.engine);  // with no sign-in waiting, nothing happens
  EXPECT_EQ(h.token(), "device-token-1");
}

// Only a later sign-in whose browser has opened takes the earlier one's place.
TEST_F(SignInTest, ALaterSignInThatFailsBeforeItsBrowserOpensLeavesTheEarlierOneWaiting) {
  bool first_opened = false;
  auto first_deps = deps();
  first_deps.open_browser = opener([&](const std::string&) {
    first_opened = true;
    return Status{};
  });
  auto first = asio::co_spawn(h.io, sign_in(*h.engine, first_deps), asio::use_future);
  while (!first_opened) h.io.run_one_for(10ms);

  auto no_browser = deps();
  no_browser.open_browser = opener([](const std::string&) { return fail(ErrorKind::io, "no browser"); });
  const auto second = sign_in_now(no_browser);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "Couldn't open your browser.");
  for (int i = 0; i < 20; ++i) h.io.run_one_for(5ms);
  ASSERT_EQ(first.wait_for(0s), std::future_status::timeout) << "the earlier sign-in was called off";

  // It still hears its cancel.
  cancel_login(*h.engine);
  while (first.wait_for(0s) != std::future_status::ready) h.io.run_one_for(10ms);
  EXPECT_EQ(first.get().error().message, "cancelled");
}

// The browser's verdict on an earlier sign-in comes only after that sign-in was called off: by
// Cancel and a new Sign in, or by a second click whose browser answered first. The late verdict
// takes nothing over: the earlier sign-in ends "cancelled" and the newer one keeps waiting for
// its browser, then completes.
TEST_F(SignInTest, ALateBrowserVerdictOfACalledOffSignInLeavesTheNewerOneWaiting) {
  enum class CalledOff { by_cancel, by_newer_browser };
  for (const CalledOff how : {CalledOff::by_cancel, CalledOff::by_newer_browser}) {
    SCOPED_TRACE(how == CalledOff::by_cancel ? "cancel, then sign in again" : "a double click");
    replace_session(*h.engine, nullptr);
    // The earlier sign-in's browser answers when the test lets it.
    auto verdict = std::make_shared<asio::steady_timer>(h.io, asio::steady_timer::time_point::max());
    bool asked = false;
    auto slow = deps();
    slow.open_browser = [verdict, &asked](std::string) -> asio::awaitable<Status> {
      asked = true;
      co_await verdict->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
      co_return Status{};
    };
    auto earlier = asio::co_spawn(h.io, sign_in(*h.engine, slow), asio::use_future);
    while (!asked) h.io.run_one_for(10ms);
    if (how == CalledOff::by_cancel) cancel_login(*h.engine);

    std::string newer_url;
    auto waiting = deps();
    waiting.open_browser = opener([&](const std::string& url) {
      newer_url = url;
      return Status{};
    });
    auto newer = asio::co_spawn(h.io, sign_in(*h.engine, waiting), asio::use_future);
    while (newer_url.empty()) h.io.run_one_for(10ms);

    asio::post(h.io, [verdict] { verdict->cancel(); });
    while (earlier.wait_for(0s) != std::future_status::ready) h.io.run_one_for(10ms);
    const Status ended = earlier.get();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().message, "cancelled");
    for (int i = 0; i < 20; ++i) h.io.run_one_for(10ms);
    ASSERT_NE(newer.wait_for(0s), std::future_status::ready) << "the newer sign-in stopped waiting";
    EXPECT_EQ(h.engine->login_cancel.in_progress(), 1u);

    // Its browser comes back: the newer sign-in completes.
    browser.open(newer_url);
    while (newer.wait_for(0s) != std::future_status::ready) h.io.run_one_for(10ms);
    browser.join();
    EXPECT_TRUE(newer.get());
    EXPECT_EQ(h.token(), "device-token-1");
  }
}

TEST_F(SignInTest, ASignInOverAnEarlierOneRemovesThatDevicesKeyringEntry) {
  ASSERT_TRUE(sign_in_now());
  service.script("POST", "/api/desktop/token",
                 Reply::json(R"({"token":"device-token-2","device_id":"device-2","user":{"email":"b@c"},)"
                             R"("workspace":{"id":"w","name":"W"}})"));
  // Until settings.json names the new device, the earlier entry is what the next start reads: a
  // quit before the save must find it still there.
  std::optional<std::string> saved_at_removal;
  h.credentials->watch_removals([&](const std::string&) { saved_at_removal = saved().device_id; });
  ASSERT_TRUE(sign_in_now());
  EXPECT_EQ(saved_at_removal, "device-2");
  EXPECT_EQ(vigil::test::read_one(*h.credentials, kService, "device-1").value(), std::nullopt);
  EXPECT_EQ(vigil::test::read_one(*h.credentials, kService, "device-2").value(), "device-token-2");
  EXPECT_EQ(h.token(), "device-token-2");
  EXPECT_EQ(saved().device_id, "device-2");
}

// Signed in as device-0 with token-0 when a new sign-in (device-1) comes: through the command,
// the UI offers none while signed in.
class SignInWhileSignedIn : public SignInTest {
 protected:
  SignInWhileSignedIn() : SignInTest(true) {}

  SQLite::Database db() {
    SQLite::Database d((h.dir.path() / kStoreFileName).string(), SQLite::OPEN_READWRITE);
    d.setBusyTimeout(5000);
    return d;
  }
};

// What the earlier account held (its capture policy, its personal accounts, its texts queued for a
// retry) is not the new account's: the new sign-in starts without them, so its first pass asks
// for the new account's profile before any text goes out.
TEST_F(SignInWhileSignedIn, TheNewAccountStartsWithoutTheEarlierAccountsPolicy) {
  const auto earlier = h.session();
  ASSERT_TRUE(earlier->hold_policy(Json{{"enabled", true}}));
  ASSERT_TRUE(earlier->hold_service_personal_accounts({"acct"}));
  earlier->queue_retries({{"{}", "s", "i", Tool::codex, 1}});
  ASSERT_EQ(earlier->retry_queue().size(), 1u);
  ASSERT_TRUE(sign_in_now());
  EXPECT_EQ(h.token(), "device-token-1");
  for (const auto& session : {h.session(), earlier}) {
    EXPECT_EQ(session->policy(), nullptr);
    EXPECT_EQ(session->personal_accounts(), std::nullopt);
    EXPECT_TRUE(session->retry_queue().empty());
  }
  EXPECT_TRUE(earlier->ended());
}

// A sign-in that commits while an upload of the earlier sign-in is under way: the rows its reset
// made pending again are neither sent nor acknowledged with the earlier token, so they go to the
// new account.
TEST_F(SignInWhileSignedIn, AnUploadUnderWayAcknowledgesNothingTheSignInReset) {
  db().exec(
      "INSERT INTO sessions(tool,session_id,started_at,last_activity_at,is_subagent) "
      "VALUES('codex','s1','2025-03-01T10:00:00.000Z','2025-03-01T10:00:00.000Z',0)");
  std::promise<void> committed;
  service.script("POST", "/v1/desktop/ingest",
                 Reply::json(R"({"accepted":{"sessions":1,"usage_hourly":0,"commits":0,"pr_links":0}})")
                     .on_arrival([wait = committed.get_future().share()] { wait.wait_for(60s); }));
  auto round = asio::co_spawn(h.io, upload_round(*h.engine, h.session(), [] { return std::uint64_t{1}; }),
                              asio::use_future);
  while (service.requests_to("POST", "/v1/desktop/ingest").empty()) h.io.run_one_for(10ms);
  ASSERT_TRUE(sign_in_now());
  committed.set_value();
  while (round.wait_for(0s) != std::future_status::ready) h.io.run_one_for(10ms);

  EXPECT_FALSE(round.get()) << "the round's sign-in is over";
  EXPECT_EQ(service.requests_to("POST", "/v1/desktop/ingest").size(), 1u)
      << "nothing more went out with the earlier token";
  EXPECT_EQ(db().execAndGet("SELECT sent_version FROM sessions").getInt(), 0) << "still to send";
}

// The store reset of a sign-in fails (another connection holds the store's write lock): the sign-in
// goes on, but the text captured under the earlier sign-in never leaves with the new token. Once
// the lock is gone the next pass resets the store before its round, and sync goes on as usual.
TEST_F(SignInWhileSignedIn, AFailedResetKeepsTheEarlierSignInsTextsHome) {
  db().exec(
      "INSERT INTO sessions(tool,session_id,started_at,last_activity_at,is_subagent) "
      "VALUES('codex','s0','2025-03-01T10:00:00.000Z','2025-03-01T10:00:00.000Z',0)");
  const auto add_text = [this](const char* id) {
    auto d = db();
    SQLite::Statement q(d,
                        "INSERT INTO content VALUES('codex',?1,'s0','2025-03-01T10:00:00.000Z',"
                        "'tool_result','shell','t',0)");
    q.bind(1, id);
    q.exec();
  };
  add_text("earlier");
  // The collector gives up on a held lock quickly (it waits 5 s otherwise).
  ASSERT_TRUE(h.run(run_on_collector(h.engine->collector, [](Collector& c) -> Status {
    c.db().setBusyTimeout(100);
    return {};
  })));
  auto holder = db();
  holder.exec("BEGIN IMMEDIATE");
  testing::internal::CaptureStderr();
  const Status signed_in = sign_in_now();
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(signed_in) << signed_in.error().message;
  EXPECT_NE(said.find("reset_sent after sign-in: database is locked\n"), std::string::npos) << said;
  EXPECT_EQ(saved().sent_device, std::nullopt) << "the reset stays due on disk too";
  holder.exec("ROLLBACK");

  const auto session = h.session();
  EXPECT_TRUE(store_not_reset_for(*h.engine, *session));
  ASSERT_TRUE(session->hold_policy(Json{{"enabled", true}}));
  ASSERT_TRUE(session->hold_service_personal_accounts({}));
  const auto now_ms = [] { return std::uint64_t{1'760'000'000'000}; };
  ASSERT_TRUE(h.run(upload_round(*h.engine, session, now_ms)));
  EXPECT_TRUE(service.requests_to("POST", "/v1/desktop/content").empty()) << "the earlier text left";

  service.set_default("GET", "/v1/desktop/me",
                      Reply::json(R"({"user":{"email":"a@b"},"workspace":{"id":"w","name":"W"},)"
                                  R"("content_capture":{"enabled":true},"lookback_days":90})"));
  const PassServices services = instant_pass_services();
  const auto start = services.now();
  const PassResult pass = h.run(sync_pass(*h.engine, session, PassSchedule{"start", start, start}, services));
  ASSERT_TRUE(pass.outcome) << pass.outcome.error().message;
  EXPECT_FALSE(store_not_reset_for(*h.engine, *session));
  EXPECT_EQ(saved().sent_device, "device-1");
  EXPECT_EQ(db().execAndGet("SELECT COUNT(*) FROM content").getInt(), 0) << "dropped by the reset";
  EXPECT_EQ(service.requests_to("POST", "/v1/desktop/ingest").size(), 2u) << "sent again after the reset";

  add_text("later");
  ASSERT_TRUE(h.run(upload_round(*h.engine, session, now_ms)));
  const auto texts = service.requests_to("POST", "/v1/desktop/content");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].body.find("\"later\""), std::string::npos);
  EXPECT_EQ(texts[0].body.find("\"earlier\""), std::string::npos);
}

}  // namespace
}  // namespace vigil::app::test
