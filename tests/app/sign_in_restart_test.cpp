// A sign-in whose store reset has not succeeded, then a quit and a new start: the reset is still
// due after the restart, whichever device id the service handed out, so no text captured under
// the earlier sign-in (or while signed out) ever leaves with the new token.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <optional>
#include <ostream>
#include <string>

#include "app/shell/setup.hpp"
#include "app/sync/account_commands.hpp"
#include "collector/store.hpp"
#include "signin/account_fixture.hpp"
#include "support/scoped_env.hpp"

namespace vigil::app::test {
namespace {

using namespace std::chrono_literals;
using vigil::test::Reply;

enum class EarlierEnd { new_sign_in_over_it, sign_out_first };
enum class AtSignIn { reset_fails, quit_while_reset_waits };

struct Case {
  const char* name;
  EarlierEnd earlier;
  const char* new_device;  // the id the service hands the new sign-in (the earlier one's: device-0)
  AtSignIn at_sign_in;
  bool reset_fails_after_restart;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

const Case kCases[] = {
    {"SameDeviceResetStillFails", EarlierEnd::new_sign_in_over_it, "device-0", AtSignIn::reset_fails, true},
    {"SameDeviceResetWorksAtStart", EarlierEnd::new_sign_in_over_it, "device-0", AtSignIn::reset_fails,
     false},
    {"NewDeviceResetStillFails", EarlierEnd::new_sign_in_over_it, "device-1", AtSignIn::reset_fails, true},
    {"NewDeviceResetWorksAtStart", EarlierEnd::new_sign_in_over_it, "device-1", AtSignIn::reset_fails, false},
    {"SignedOutSameDeviceResetStillFails", EarlierEnd::sign_out_first, "device-0", AtSignIn::reset_fails,
     true},
    {"SignedOutSameDeviceResetWorksAtStart", EarlierEnd::sign_out_first, "device-0", AtSignIn::reset_fails,
     false},
    {"QuitWhileTheResetWaits", EarlierEnd::new_sign_in_over_it, "device-0", AtSignIn::quit_while_reset_waits,
     false},
};

// Signed in as device-0 with token-0 (settings.json says so, its reset done), with one text of
// that sign-in in the store, not sent yet. A start finds no assistant's records in this home.
class SignInRestart : public AccountTest, public ::testing::WithParamInterface<Case> {
 protected:
  SignInRestart() {
    save_settings(*h.engine);
    db().exec(
        "INSERT INTO sessions(tool,session_id,started_at,last_activity_at,is_subagent) "
        "VALUES('codex','s0','2025-03-01T10:00:00.000Z','2025-03-01T10:00:00.000Z',0)");
    add_text("earlier");
    service.set_default("GET", "/v1/desktop/me",
                        Reply::json(R"({"user":{"email":"a@b"},"workspace":{"id":"w","name":"W"},)"
                                    R"("content_capture":{"enabled":true},"lookback_days":90})"));
  }

  SQLite::Database db() {
    SQLite::Database d((h.dir.path() / kStoreFileName).string(), SQLite::OPEN_READWRITE);
    d.setBusyTimeout(5000);
    return d;
  }
  void add_text(const char* id) {
    auto d = db();
    SQLite::Statement q(
        d,
        "INSERT INTO content VALUES('codex',?1,'s0','2025-03-01T10:00:00.000Z','tool_result','shell','t',0)");
    q.bind(1, id);
    q.exec();
  }
  // The store refuses every reset (at once, where a held write lock would keep the start waiting).
  void refuse_resets() {
    db().exec(
        "CREATE TRIGGER refuse_reset BEFORE DELETE ON content BEGIN SELECT RAISE(ABORT, 'disk I/O error'); "
        "END");
  }
  void allow_resets() { db().exec("DROP TRIGGER refuse_reset"); }
  int texts() { return db().execAndGet("SELECT COUNT(*) FROM content").getInt(); }

  SignInDeps deps() {
    return browser_sign_in(browser, [] { return std::optional<std::string>("test-host"); });
  }
  // The program started again on the same data directory and keyring.
  Result<StartedEngine> restart() {
    return start_engine(StartupEnvironment{h.dir.path(), service_client(service).http, h.credentials, [] {},
                                           AppHandle{[](Engine&) {}, [] { return false; }, [] {}, {}}, h.io});
  }
  void pass(Engine& engine) {
    const PassServices services = instant_pass_services();
    const auto start = services.now();
    const PassResult done =
        h.run(sync_pass(engine, current_session(engine), PassSchedule{"start", start, start}, services));
    ASSERT_TRUE(done.outcome) << done.outcome.error().message;
  }
  void expect_no_text_sent() {
    for (const auto& sent : service.requests_to("POST", "/v1/desktop/content")) {
      ADD_FAILURE() << "sent " << sent.body << " with " << sent.header("Authorization").value_or("");
    }
  }

  vigil::test::TempDir home;
  vigil::test::ScopedEnv env{{{"HOME", home.path().string()},
                              {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                              {"XDG_DATA_HOME", (home.path() / "data").string()},
                              {"CLAUDE_CONFIG_DIR", (home.path() / "claude").string()},
                              {"CODEX_HOME", (home.path() / "codex").string()}}};
  Browser browser{service.ca_pem()};
};

TEST_P(SignInRestart, TheResetStaysDueUntilItSucceeds) {
  const Case& c = GetParam();
  if (c.earlier == EarlierEnd::sign_out_first) {
    EXPECT_EQ(h.run(logout(*h.engine)), Json(nullptr));
    add_text("signed-out");
  }
  service.script("POST", "/api/desktop/token",
                 Reply::json(std::string(R"({"token":"device-token-1","device_id":")") + c.new_device +
                             R"(","user":{"email":"b@c"},"workspace":{"id":"w","name":"W"}})"));

  // The sign-in: its reset refused, or not yet answered when the program quits.
  std::promise<void> collector_free;
  std::future<Status> waiting;
  if (c.at_sign_in == AtSignIn::reset_fails) {
    refuse_resets();
    testing::internal::CaptureStderr();
    const Status signed_in = h.run(sign_in(*h.engine, deps()));
    browser.join();
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(signed_in) << signed_in.error().message;
    EXPECT_NE(said.find("reset_sent after sign-in: "), std::string::npos) << said;
  } else {
    h.engine->collector.send(
        [busy = collector_free.get_future().share()](Collector&) { busy.wait_for(60s); });
    waiting = asio::co_spawn(h.io, sign_in(*h.engine, deps()), asio::use_future);
    // Once the keyring holds the new token, the sign-in runs on to its wait for the reset.
    const auto token_stored = [&] {
      return h.credentials->read(kService, c.new_device).value() == "device-token-1";
    };
    while (!token_stored() && waiting.wait_for(0s) != std::future_status::ready) h.io.run_one_for(10ms);
    ASSERT_TRUE(token_stored()) << "the sign-in ended before its commit";
  }
  EXPECT_TRUE(store_reset_due(saved())) << "settings.json forgets the reset";
  if (!c.reset_fails_after_restart && c.at_sign_in == AtSignIn::reset_fails) allow_resets();

  auto started = restart();
  ASSERT_TRUE(started) << started.error().message;
  Engine& engine = *started->engine;
  EXPECT_EQ(token_of(engine), "device-token-1");
  EXPECT_EQ(current_session(engine)->store_reset_due(), c.reset_fails_after_restart);
  pass(engine);
  expect_no_text_sent();
  EXPECT_EQ(saved().sent_device,
            c.reset_fails_after_restart ? std::nullopt : std::optional<std::string>(c.new_device));

  if (c.reset_fails_after_restart) {
    EXPECT_GT(texts(), 0) << "the reset was refused";
    // The store takes the reset again: the next pass resets it before its round.
    allow_resets();
    pass(engine);
    expect_no_text_sent();
    EXPECT_FALSE(current_session(engine)->store_reset_due());
    EXPECT_EQ(saved().sent_device, c.new_device);
  }
  EXPECT_EQ(texts(), 0) << "dropped by the reset";

  // A text captured under the new sign-in goes out as usual.
  add_text("later");
  pass(engine);
  const auto sent = service.requests_to("POST", "/v1/desktop/content");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find("\"later\""), std::string::npos) << sent[0].body;

  if (waiting.valid()) {
    collector_free.set_value();
    while (waiting.wait_for(0s) != std::future_status::ready) h.io.run_one_for(10ms);
    browser.join();
    EXPECT_TRUE(waiting.get());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SignInRestart, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vigil::app::test
