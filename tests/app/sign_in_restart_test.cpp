// A sign-in whose store reset has not succeeded, then a quit and a new start: the reset is still
// due after the restart, whichever device id the service handed out, so no text captured under
// the earlier sign-in (or while signed out) ever leaves with the new token. The same holds for a
// start from what any instant of a sign-in left on disk (a crash, a power loss), and a sign-in
// whose settings can't be saved fails and leaves the earlier one as it was. A reset is on disk
// before settings.json records it, wherever it runs, and whatever token a keyring that misbehaves
// during a failed sign-in is left holding, a text leaves only with the token it was captured under.
// A sign-out that nothing on disk records is shown as such, and a later save or the quit records it
// without undoing a sign-in that came after it. A keyring entry whose token is over, which the
// keyring wouldn't remove, is shown until a later save, the quit or a start removes it.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/shell/backend.hpp"
#include "app/shell/setup.hpp"
#include "app/sync/account_commands.hpp"
#include "app/sync/collector_jobs.hpp"
#include "app/sync/device_token.hpp"
#include "app/sync/status_snapshot.hpp"
#include "collector/store.hpp"
#include "signin/account_fixture.hpp"
#include "support/keyring_read.hpp"
#include "support/scoped_env.hpp"
#include "support/unreplaceable.hpp"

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

// What a sign-in had left on disk at one instant: settings.json, the store, the keyring.
struct DiskImage {
  std::string at;
  std::unique_ptr<vigil::test::TempDir> dir;
  std::map<std::string, std::vector<std::string>> keyring;  // device id -> the tokens of its items

  // A keyring that holds what this one did.
  std::shared_ptr<platform::MemoryCredentialStore> keyring_copy() const {
    auto copy = std::make_shared<platform::MemoryCredentialStore>();
    for (const auto& [device, tokens] : keyring) {
      for (const std::string& token : tokens) copy->add_item("login", "com.harborlume.vigil", device, token);
    }
    return copy;
  }
};

// Signed in as device-0 with token-0 (settings.json says so, its reset done), with one text of
// that sign-in in the store, not sent yet. A start finds no assistant's records in this home.
// The service's answer to a sign-in's token exchange: `token` for the device `device`.
Reply token_reply(const std::string& token, const std::string& device = "device-0",
                  const std::string& email = "b@c") {
  return Reply::json(R"({"token":")" + token + R"(","device_id":")" + device + R"(","user":{"email":")" +
                     email + R"("},"workspace":{"id":"w","name":"W"}})");
}

class RestartTest : public AccountTest {
 protected:
  RestartTest() {
    save_settings(*h.engine);
    db().exec(
        "INSERT INTO sessions(tool,session_id,started_at,last_activity_at,is_subagent) "
        "VALUES('codex','s0','2025-03-01T10:00:00.000Z','2025-03-01T10:00:00.000Z',0)");
    add_text("earlier");
    service.set_default("GET", "/v1/desktop/me",
                        Reply::json(R"({"user":{"email":"a@b"},"workspace":{"id":"w","name":"W"},)"
                                    R"("content_capture":{"enabled":true},"lookback_days":90})"));
  }

  SQLite::Database db(const std::filesystem::path& dir) {
    SQLite::Database d((dir / kStoreFileName).string(), SQLite::OPEN_READWRITE);
    d.setBusyTimeout(5000);
    return d;
  }
  SQLite::Database db() { return db(h.dir.path()); }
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
  int texts(const std::filesystem::path& dir) {
    return db(dir).execAndGet("SELECT COUNT(*) FROM content").getInt();
  }
  int texts() { return texts(h.dir.path()); }

  SignInDeps deps() {
    return browser_sign_in(browser, [] { return std::optional<std::string>("test-host"); });
  }
  // The program started again on the same data directory and keyring.
  Result<StartedEngine> restart() { return restart(h.dir.path(), h.credentials); }
  Result<StartedEngine> restart(const std::filesystem::path& dir,
                                std::shared_ptr<platform::CredentialStore> keyring) {
    return start_engine(StartupEnvironment{dir, service_client(service).http, std::move(keyring), [] {},
                                           AppHandle{[](Engine&) {}, [] { return false; }, [] {}, {}}, h.io});
  }
  // What is on disk now: copied while the collector thread writes nothing. Without the store's
  // write-ahead log, what a power loss may leave: the log's unsynced frames lost.
  enum class Log { kept, lost };
  DiskImage copy_disk(std::string at, Log log = Log::kept) {
    DiskImage image{std::move(at), std::make_unique<vigil::test::TempDir>(), {}};
    std::vector<std::string> names = {"settings.json", "collector.sqlite"};
    if (log == Log::kept) names.emplace_back("collector.sqlite-wal");
    for (const std::string& name : names) {
      // While saves are blocked, the file is kept aside with a folder in its place.
      const auto aside = h.dir.path() / (name + ".aside");
      const auto from = std::filesystem::is_regular_file(aside) ? aside : h.dir.path() / name;
      if (std::filesystem::is_regular_file(from)) std::filesystem::copy_file(from, image.dir->path() / name);
    }
    for (const std::string device : {"device-0", "device-1"}) {
      if (auto tokens = h.credentials->peek_all(kService, device); !tokens.empty())
        image.keyring[device] = tokens;
    }
    return image;
  }
  void pass(Engine& engine) {
    const PassServices services = instant_pass_services();
    const auto start = services.now();
    const PassResult done =
        h.run(sync_pass(engine, current_session(engine), PassSchedule{"start", start, start}, services));
    ASSERT_TRUE(done.outcome) << done.outcome.error().message;
  }
  // A start from `image` with its keyring, and its first pass: the token it started with and the
  // uploads of texts it made.
  struct Restarted {
    std::optional<std::string> token;
    std::vector<std::pair<std::string, std::string>> uploads;  // body, Authorization
    // The Authorization of each upload that carried the text `id`.
    std::vector<std::string> sent_with(const std::string& id) const {
      std::vector<std::string> with;
      for (const auto& [body, bearer] : uploads) {
        if (body.find('"' + id + '"') != std::string::npos) with.push_back(bearer);
      }
      return with;
    }
  };
  Restarted start_from(const DiskImage& image) {
    auto keyring = image.keyring_copy();
    const std::size_t before = service.requests_to("POST", "/v1/desktop/content").size();
    auto started = restart(image.dir->path(), keyring);
    if (!started) {
      ADD_FAILURE() << started.error().message;
      return {};
    }
    Restarted restarted{token_of(*started->engine), {}};
    if (restarted.token) pass(*started->engine);
    const auto sent = service.requests_to("POST", "/v1/desktop/content");
    for (std::size_t i = before; i < sent.size(); ++i)
      restarted.uploads.emplace_back(sent[i].body, sent[i].header("Authorization").value_or(""));
    return restarted;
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

class SignInRestart : public RestartTest, public ::testing::WithParamInterface<Case> {};

TEST_P(SignInRestart, TheResetStaysDueUntilItSucceeds) {
  const Case& c = GetParam();
  if (c.earlier == EarlierEnd::sign_out_first) {
    EXPECT_EQ(h.run(logout(*h.engine)), Json(nullptr));
    add_text("signed-out");
  }
  service.script("POST", "/api/desktop/token", token_reply("device-token-1", c.new_device));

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
      return vigil::test::read_one(*h.credentials, kService, c.new_device).value() == "device-token-1";
    };
    while (!token_stored() && waiting.wait_for(0s) != std::future_status::ready) h.io.run_one_for(10ms);
    ASSERT_TRUE(token_stored()) << "the sign-in ended before its commit";
  }
  EXPECT_TRUE(start_needs_store_reset(saved(), std::string("device-token-1")))
      << "settings.json forgets the reset";
  if (!c.reset_fails_after_restart && c.at_sign_in == AtSignIn::reset_fails) allow_resets();

  auto started = restart();
  ASSERT_TRUE(started) << started.error().message;
  Engine& engine = *started->engine;
  EXPECT_EQ(token_of(engine), "device-token-1");
  EXPECT_EQ(store_not_reset_for(engine, *current_session(engine)), c.reset_fails_after_restart);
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
    EXPECT_FALSE(store_not_reset_for(engine, *current_session(engine)));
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

// The device id the service hands the new sign-in: the earlier one's, or a new one.
class SignInCrash : public RestartTest, public ::testing::WithParamInterface<const char*> {
 protected:
  SignInCrash() { service.set_default("POST", "/api/desktop/token", token_reply("token-1", GetParam())); }
};

// Every durable write of a sign-in (settings.json replaced, a keyring entry written or removed,
// the store reset) is an instant the program may die at. A start from what each one left on disk
// sends the earlier sign-in's text with the earlier token, or drops it, never sends it with the
// new one; and it signs in with the token the record names alone (with none where the new sign-in's
// token replaced the earlier one's and nothing records the new sign-in yet).
TEST_P(SignInCrash, AStartFromWhatAnyInstantLeftSendsNoTextWithAnotherSignInsToken) {
  std::vector<DiskImage> images;
  using Moment = platform::MemoryCredentialStore::Moment;
  h.credentials->watch_writes([&](const std::string& device, Moment moment) {
    images.push_back(copy_disk((moment == Moment::before ? "before" : "after") +
                               std::string(" the keyring write of ") + device));
  });
  h.credentials->watch_removals([&](const std::string& device) {
    images.push_back(copy_disk("before the keyring removal of " + device));
  });

  // The collector is held until the sign-in waits for its reset, and again right after the reset.
  std::promise<void> free_first, free_second, second_reached;
  h.engine->collector.send([free = free_first.get_future().share()](Collector&) { free.wait_for(60s); });
  auto signing = asio::co_spawn(h.io, sign_in(*h.engine, deps()), asio::use_future);
  const auto waits_for_reset = [&] {
    const Settings s = saved();
    return s.account && s.account->email == "b@c";
  };
  while (!waits_for_reset() && signing.wait_for(0s) != std::future_status::ready) h.io.run_one_for(10ms);
  ASSERT_TRUE(waits_for_reset()) << "the sign-in ended before its commit";
  images.push_back(copy_disk("while the reset waits"));
  h.engine->collector.send([&second_reached, free = free_second.get_future().share()](Collector&) {
    second_reached.set_value();
    free.wait_for(60s);
  });
  free_first.set_value();
  ASSERT_EQ(second_reached.get_future().wait_for(60s), std::future_status::ready);
  images.push_back(copy_disk("after the reset"));
  free_second.set_value();
  while (signing.wait_for(0s) != std::future_status::ready) h.io.run_one_for(10ms);
  browser.join();
  const Status signed_in = signing.get();
  ASSERT_TRUE(signed_in) << signed_in.error().message;
  images.push_back(copy_disk("signed in"));
  h.credentials->watch_writes({});
  h.credentials->watch_removals({});
  std::vector<std::string> instants;
  for (const DiskImage& image : images) instants.push_back(image.at);
  const std::string device = GetParam();
  std::vector<std::string> expected = {"before the keyring write of " + device,
                                       "after the keyring write of " + device, "while the reset waits",
                                       "after the reset"};
  if (device != "device-0") expected.push_back("before the keyring removal of device-0");
  expected.push_back("signed in");
  EXPECT_EQ(instants, expected);

  for (const DiskImage& image : images) {
    SCOPED_TRACE("a start from what was on disk " + image.at);
    auto keyring = image.keyring_copy();
    const std::size_t before = service.requests_to("POST", "/v1/desktop/content").size();
    const Settings record = read_settings(image.dir->path());
    // The token of the sign-in the record names, of the items its device has.
    const auto entry = record.device_id ? image.keyring.find(*record.device_id) : image.keyring.end();
    const auto named = pick_device_token(
        record,
        platform::KeyringItems{entry == image.keyring.end() ? std::vector<std::string>() : entry->second});
    ASSERT_TRUE(named) << named.error().message;
    const bool reset_due = start_needs_store_reset(record, named->token);
    auto started = restart(image.dir->path(), keyring);
    ASSERT_TRUE(started) << started.error().message;
    const auto token = token_of(*started->engine);
    EXPECT_EQ(token, named->token);
    if (!token) {
      // The new sign-in's token replaced the earlier one's in its entry, and nothing records it yet:
      // neither sign-in is there to go on, and nothing is sent.
      EXPECT_EQ(image.at, "after the keyring write of device-0");
      EXPECT_EQ(record.device_id, "device-0");
      continue;
    }
    ASSERT_TRUE(token == "token-0" || token == "token-1") << *token;
    pass(*started->engine);
    const auto sent = service.requests_to("POST", "/v1/desktop/content");
    bool earlier_sent = false;
    for (std::size_t i = before; i < sent.size(); ++i) {
      if (sent[i].body.find("\"earlier\"") == std::string::npos) continue;
      earlier_sent = true;
      const std::string bearer = sent[i].header("Authorization").value_or("");
      EXPECT_EQ(bearer, "Bearer token-0") << "text 'earlier' captured under token-0 left with " << bearer;
    }
    // Under the earlier sign-in, unless settings.json had its reset due again, its text still goes
    // out; otherwise a reset dropped it.
    if (token == "token-0" && !reset_due) {
      EXPECT_TRUE(earlier_sent);
    } else {
      EXPECT_EQ(texts(image.dir->path()), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(DeviceIds, SignInCrash, ::testing::Values("device-0", "device-1"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "device-0" ? "SameDevice" : "NewDevice";
                         });

// settings.json can't be replaced (a full disk, no room for a temporary file beside it): from
// the start, or from the moment the keyring takes the new token. The sign-in fails with a
// sentence, no new token stays in the keyring, and the earlier sign-in goes on as it was.
enum class Unwritable { from_the_start, from_the_keyring_write };

class SignInUnsaved : public SignInCrash {};

TEST_P(SignInUnsaved, TheSignInFailsAndTheEarlierOneGoesOn) {
  std::optional<vigil::test::Unreplaceable> blocked;
  const auto block_saves = [&] { blocked.emplace(h.dir.path() / "settings.json"); };
  for (const Unwritable when : {Unwritable::from_the_start, Unwritable::from_the_keyring_write}) {
    SCOPED_TRACE(when == Unwritable::from_the_start ? "from the start" : "from the keyring write");
    const auto earlier = h.session();
    if (when == Unwritable::from_the_start) {
      block_saves();
    } else {
      h.credentials->watch_writes([&](const std::string&, platform::MemoryCredentialStore::Moment moment) {
        if (moment == platform::MemoryCredentialStore::Moment::after) block_saves();
      });
    }
    const Status signed_in = h.run(sign_in(*h.engine, deps()));
    browser.join();
    h.credentials->watch_writes({});
    ASSERT_FALSE(signed_in);
    EXPECT_TRUE(signed_in.error().message.starts_with("Couldn't save the sign-in to Vigil's settings: "))
        << signed_in.error().message;
    EXPECT_EQ(vigil::test::read_one(*h.credentials, kService, "device-0").value(), "token-0");
    EXPECT_EQ(vigil::test::read_one(*h.credentials, kService, "device-1").value(), std::nullopt);
    EXPECT_EQ(h.session(), earlier);
    const Settings held = h.engine->settings.snapshot();
    EXPECT_EQ(held.device_id, "device-0");
    EXPECT_EQ(held.account, saved().account);
    EXPECT_EQ(saved().device_id, "device-0");
    EXPECT_EQ(saved().account->email, "old@example.com");
    blocked.reset();
  }
  // Its text goes out with its token.
  pass(*h.engine);
  const auto sent = service.requests_to("POST", "/v1/desktop/content");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find("\"earlier\""), std::string::npos) << sent[0].body;
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer token-0");
}

INSTANTIATE_TEST_SUITE_P(DeviceIds, SignInUnsaved, ::testing::Values("device-0", "device-1"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "device-0" ? "SameDevice" : "NewDevice";
                         });

// Where a store reset is done and then recorded in settings.json: a sign-in's completion, a start
// that finds it due, a pass that tries it again for a sign-in whose own reset failed.
enum class ResetPlace { sign_in, start, pass_retry };

void PrintTo(ResetPlace place, std::ostream* out) {
  *out << (place == ResetPlace::sign_in ? "sign-in" : place == ResetPlace::start ? "start" : "pass");
}

class ResetOnDisk : public RestartTest, public ::testing::WithParamInterface<ResetPlace> {
 protected:
  // Signed in as device-0, and what that sign-in left is in the store's main file, as after any
  // checkpoint since. The next sign-in is device-1's, with token-1.
  ResetOnDisk() {
    db().exec("PRAGMA wal_checkpoint(FULL)");
    service.set_default("POST", "/api/desktop/token", token_reply("token-1", "device-1"));
  }

  // The reset for device-1's sign-in at `place`; the engine of that sign-in.
  Engine& reset_at(ResetPlace place) {
    if (place == ResetPlace::sign_in) {
      testing::internal::CaptureStderr();
      const Status signed_in = h.run(sign_in(*h.engine, deps()));
      browser.join();
      reset_said = testing::internal::GetCapturedStderr();
      EXPECT_TRUE(signed_in) << signed_in.error().message;
      return *h.engine;
    }
    // device-1 signed in before and its reset still due: the keyring holds its token.
    EXPECT_TRUE(
        h.engine->settings.commit([](Settings& s) { record_sign_in_device(s, "device-1", "token-1"); }));
    EXPECT_TRUE(h.credentials->write(kService, "device-1", "token-1"));
    if (place == ResetPlace::start) {
      auto begun = restart();
      if (!begun) throw std::runtime_error(begun.error().message);
      started.emplace(std::move(*begun));
      return *started->engine;
    }
    auto session = std::make_shared<SignInSession>("token-1");
    replace_session(*h.engine, session);
    h.run(retry_store_reset(*h.engine, session));
    return *h.engine;
  }

  std::optional<StartedEngine> started;
  std::string reset_said;  // what the sign-in wrote to standard error
};

// settings.json is synced as it is written, the store's commits only at a checkpoint: a power loss
// right after the record may leave the store's main file alone, its log lost. That file already
// holds the reset, so the earlier sign-in's text never leaves with the new token.
TEST_P(ResetOnDisk, TheResetIsInTheMainFileOnceSettingsRecordIt) {
  reset_at(GetParam());
  ASSERT_EQ(saved().sent_device, "device-1") << reset_said;
  const DiskImage image = copy_disk("when settings.json recorded the reset", Log::lost);
  const Restarted restarted = start_from(image);
  EXPECT_EQ(restarted.token, "token-1");
  EXPECT_EQ(restarted.sent_with("earlier"), std::vector<std::string>{});
  EXPECT_EQ(texts(image.dir->path()), 0);
}

// A reader of the store as it was before the reset (another program's, or a view of Vigil's) keeps
// the checkpoint from completing: nothing records the reset, which stays due and is done again once
// the reader has gone.
TEST_P(ResetOnDisk, AResetTheCheckpointCouldNotCompleteStaysDue) {
  // The engine's collector gives up at once rather than after its usual wait (a start opens its
  // own store and waits its whole busy timeout).
  h.engine->collector.send([](Collector& c) { c.db().setBusyTimeout(0); });
  SQLite::Database reader = db();
  reader.exec("BEGIN");
  EXPECT_EQ(reader.execAndGet("SELECT COUNT(*) FROM content").getInt(), 1);

  Engine& engine = reset_at(GetParam());
  EXPECT_EQ(saved().sent_device, std::nullopt) << "recorded a reset a power loss could undo";
  EXPECT_EQ(engine.settings.snapshot().sent_device, std::nullopt);
  const auto session = current_session(engine);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->token(), "token-1");
  EXPECT_TRUE(store_not_reset_for(engine, *session));
  if (GetParam() == ResetPlace::sign_in) {
    EXPECT_NE(reset_said.find("reset_sent after sign-in: "), std::string::npos) << reset_said;
  }

  reader.exec("COMMIT");
  h.run(retry_store_reset(engine, session));
  EXPECT_FALSE(store_not_reset_for(engine, *session));
  EXPECT_EQ(saved().sent_device, "device-1");
  const DiskImage image = copy_disk("once the reader had gone", Log::lost);
  EXPECT_EQ(texts(image.dir->path()), 0);
}

INSTANTIATE_TEST_SUITE_P(Places, ResetOnDisk,
                         ::testing::Values(ResetPlace::sign_in, ResetPlace::start, ResetPlace::pass_retry),
                         [](const ::testing::TestParamInfo<ResetPlace>& info) {
                           switch (info.param) {
                             case ResetPlace::sign_in:
                               return std::string("SignIn");
                             case ResetPlace::start:
                               return std::string("Start");
                             case ResetPlace::pass_retry:
                               return std::string("PassRetry");
                           }
                           return std::string();
                         });

// Sign-in B (token-1) is current, its store reset still due: a reader of the store holds the
// reset's checkpoint back, or the store refuses it. Sign-in C (token-2) is handed the same device id
// and fails after its keyring write, the keyring misbehaving so that token-2 may stay under the
// device id. B goes on, its reset succeeds at its next try, and it captures another text that is
// still unsent when the program quits.
enum class KeyringFault {
  record_and_put_back_refused,   // settings.json refuses C's record; putting token-1 back is refused
  answer_lost_put_back_refused,  // the write stores token-2 yet reports a failure; the put-back is refused
  read_fails_record_refused,     // what the entry held can't be read; settings.json refuses C's record
  read_fails_answer_lost,        // that read fails; the write stores token-2 yet reports a failure
  // The controls: the keyring ends up holding token-1 again.
  record_refused_put_back_works,
  write_stores_nothing,
};
enum class EarlierReset { held_by_a_reader, refused_by_the_store };

struct FaultCase {
  std::string name;
  KeyringFault fault;
  EarlierReset earlier;
  const char* keyring_after;  // device-0's entry once C has failed
};

void PrintTo(const FaultCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<FaultCase> fault_cases() {
  const struct {
    const char* name;
    KeyringFault fault;
    const char* keyring_after;
  } faults[] = {
      {"RecordAndPutBackRefused", KeyringFault::record_and_put_back_refused, "token-2"},
      {"AnswerLostPutBackRefused", KeyringFault::answer_lost_put_back_refused, "token-2"},
      {"ReadFailsRecordRefused", KeyringFault::read_fails_record_refused, "token-2"},
      {"ReadFailsAnswerLost", KeyringFault::read_fails_answer_lost, "token-2"},
      {"RecordRefusedPutBackWorks", KeyringFault::record_refused_put_back_works, "token-1"},
      {"WriteStoresNothing", KeyringFault::write_stores_nothing, "token-1"},
  };
  std::vector<FaultCase> cases;
  for (const auto& f : faults) {
    cases.push_back({std::string(f.name) + "ReaderHoldsTheReset", f.fault, EarlierReset::held_by_a_reader,
                     f.keyring_after});
    cases.push_back({std::string(f.name) + "StoreRefusesTheReset", f.fault,
                     EarlierReset::refused_by_the_store, f.keyring_after});
  }
  return cases;
}

class SignInKeyringFault : public RestartTest, public ::testing::WithParamInterface<FaultCase> {
 protected:
  SignInKeyringFault() {
    service.script("POST", "/api/desktop/token", token_reply("token-1"));
    service.script("POST", "/api/desktop/token", token_reply("token-2"));
  }
  // settings.json can't be replaced while a folder stands in its place.
  void block_saves() {
    std::filesystem::rename(settings_file(), h.dir.path() / "settings.json.aside");
    std::filesystem::create_directories(settings_file() / "in-the-way");
  }
  void allow_saves() {
    if (!std::filesystem::is_directory(settings_file())) return;
    std::filesystem::remove_all(settings_file());
    std::filesystem::rename(h.dir.path() / "settings.json.aside", settings_file());
  }
  std::filesystem::path settings_file() { return h.dir.path() / "settings.json"; }

  // The keyring's part in C's failure, as the case has it. The keyring copies what decides each
  // write, so the count of writes is kept here.
  void misbehave(KeyringFault fault) {
    using Fault = platform::MemoryCredentialStore::WriteFault;
    const auto second_write = [this](Fault then) {
      return [this, then](const std::string&) {
        if (++writes == 1) {
          block_saves();
          return Fault::none;
        }
        allow_saves();
        return then;
      };
    };
    switch (fault) {
      case KeyringFault::record_and_put_back_refused:
        h.credentials->fault_writes(second_write(Fault::refused));
        break;
      case KeyringFault::record_refused_put_back_works:
        h.credentials->fault_writes(second_write(Fault::none));
        break;
      case KeyringFault::answer_lost_put_back_refused:
        h.credentials->fault_writes(
            [this](const std::string&) { return ++writes == 1 ? Fault::answer_lost : Fault::refused; });
        break;
      case KeyringFault::read_fails_record_refused:
        h.credentials->fail_reads(true);
        h.credentials->fault_writes([this](const std::string&) {
          block_saves();
          return Fault::none;
        });
        break;
      case KeyringFault::read_fails_answer_lost:
        h.credentials->fail_reads(true);
        h.credentials->fault_writes([](const std::string&) { return Fault::answer_lost; });
        break;
      case KeyringFault::write_stores_nothing:
        h.credentials->fault_writes([](const std::string&) { return Fault::refused; });
        break;
    }
  }
  void behave() {
    h.credentials->fault_writes({});
    h.credentials->fail_reads(false);
    allow_saves();
  }
  // The disk at every keyring write (before and after) and removal from now on, both as a death
  // leaves it and as a power loss may (the store's log lost).
  void watch_the_keyring() {
    using Moment = platform::MemoryCredentialStore::Moment;
    h.credentials->watch_writes([this](const std::string& device, Moment moment) {
      copy_both((moment == Moment::before ? "before" : "after") + std::string(" a keyring write of ") +
                device);
    });
    h.credentials->watch_removals(
        [this](const std::string& device) { copy_both("before the keyring removal of " + device); });
  }
  void copy_both(const std::string& at) {
    images.push_back(copy_disk(at));
    images.push_back(copy_disk(at + ", the store's log lost", Log::lost));
  }

  std::vector<DiskImage> images;
  int writes = 0;  // keyring writes since misbehave
};

// Whatever the keyring holds, a start or a pass sends a text only with the token of the sign-in it
// was captured under: the record of the store's reset names its token, and a start with another
// token resets the store first (and a start signs in only with the token the record's sign-in wrote). Checked
// from the disk left at each durable write, after a death and after a power loss; the controls, whose keyring
// holds token-1 again, still send B's texts with it.
TEST_P(SignInKeyringFault, ATextLeavesOnlyWithTheTokenItWasCapturedUnder) {
  const FaultCase& c = GetParam();
  // Under which token each text was captured.
  const std::map<std::string, std::string> captured_under = {
      {"earlier", "Bearer token-0"}, {"b1", "Bearer token-1"}, {"q1", "Bearer token-1"}};

  // B signs in; its reset fails.
  std::optional<SQLite::Database> reader;
  if (c.earlier == EarlierReset::held_by_a_reader) {
    h.engine->collector.send([](Collector& cl) { cl.db().setBusyTimeout(0); });
    reader.emplace(db());
    reader->exec("BEGIN");
    ASSERT_EQ(reader->execAndGet("SELECT COUNT(*) FROM content").getInt(), 1);
  } else {
    refuse_resets();
  }
  testing::internal::CaptureStderr();
  const Status b_signed_in = h.run(sign_in(*h.engine, deps()));
  browser.join();
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(b_signed_in) << b_signed_in.error().message;
  ASSERT_NE(said.find("reset_sent after sign-in: "), std::string::npos) << said;
  const auto b = h.session();
  ASSERT_EQ(b->token(), "token-1");
  ASSERT_TRUE(store_not_reset_for(*h.engine, *b));
  add_text("b1");

  // C fails.
  watch_the_keyring();
  misbehave(c.fault);
  const Status c_signed_in = h.run(sign_in(*h.engine, deps()));
  browser.join();
  behave();
  ASSERT_FALSE(c_signed_in);
  EXPECT_EQ(h.credentials->peek(kService, "device-0"), c.keyring_after);
  EXPECT_EQ(h.session(), b);
  EXPECT_EQ(h.engine->settings.snapshot(), saved()) << "this run's record differs from the disk's";
  copy_both("after C failed");

  // B's reset at its next try: the disk once the store is reset, before settings.json records it,
  // and after.
  if (reader) {
    reader->exec("COMMIT");
    reader.reset();
  } else {
    allow_resets();
  }
  std::promise<void> first_free, second_free, reset_done;
  h.engine->collector.send([free = first_free.get_future().share()](Collector&) { free.wait_for(60s); });
  auto retrying = asio::co_spawn(h.io, retry_store_reset(*h.engine, b), asio::use_future);
  h.io.poll();  // the retry hands its reset to the collector
  h.engine->collector.send([&reset_done, free = second_free.get_future().share()](Collector&) {
    reset_done.set_value();
    free.wait_for(60s);
  });
  first_free.set_value();
  ASSERT_EQ(reset_done.get_future().wait_for(60s), std::future_status::ready);
  copy_both("after B's reset");
  second_free.set_value();
  while (retrying.wait_for(0s) != std::future_status::ready) h.io.run_one_for(10ms);
  retrying.get();
  ASSERT_FALSE(store_not_reset_for(*h.engine, *b));
  copy_both("after B's reset was recorded");

  // B sends what it may, then captures a text the quit leaves unsent. A reset whose clearing was
  // done before the reader held its checkpoint back only checkpointed at its next try, so the text
  // B captured meanwhile is still there to go.
  pass(*h.engine);
  bool b1_sent = false;
  for (const auto& sent : service.requests_to("POST", "/v1/desktop/content")) {
    for (const auto& [id, under] : captured_under) {
      if (sent.body.find('"' + id + '"') != std::string::npos) {
        EXPECT_EQ(sent.header("Authorization"), under) << id << " in this run";
        b1_sent = b1_sent || id == "b1";
      }
    }
  }
  EXPECT_EQ(b1_sent, c.earlier == EarlierReset::held_by_a_reader);
  add_text("q1");
  h.credentials->watch_writes({});
  h.credentials->watch_removals({});
  copy_both("at the quit");

  for (const DiskImage& image : images) {
    SCOPED_TRACE("a start from the disk " + image.at);
    const Restarted restarted = start_from(image);
    for (const auto& [id, under] : captured_under) {
      for (const std::string& with : restarted.sent_with(id)) {
        EXPECT_EQ(with, under) << "text '" << id << "' captured under " << under << " left with " << with;
      }
    }
    if (image.at != "at the quit") continue;
    // With C's token in the keyring where the record names B's, the start signs nobody in and B's
    // text stays unsent (a sign-in resets the store first); with token-1 back in the keyring (the
    // controls), B's text goes with it.
    if (std::string(c.keyring_after) == "token-1") {
      EXPECT_EQ(restarted.token, "token-1");
      EXPECT_EQ(restarted.sent_with("q1"), std::vector<std::string>{"Bearer token-1"});
    } else {
      EXPECT_EQ(restarted.token, std::nullopt);
      EXPECT_EQ(restarted.sent_with("q1"), std::vector<std::string>{});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, SignInKeyringFault, ::testing::ValuesIn(fault_cases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// A sign-out whose keyring entry the keyring won't remove (it can't be reached) and whose record
// settings.json won't take (it can't be replaced, as on a full disk), or either alone; what works
// again afterwards, and what comes next: a start from the disk, a save of the settings, or the quit.
enum class Then { restart, save, quit };
enum class Back { nothing, keyring, disk };

struct SignOutCase {
  const char* name;
  bool keyring_refuses;
  bool disk_full;
  Back back;
  Then then;
  bool signed_in_after;  // what a start from the disk finds after `then`
};

void PrintTo(const SignOutCase& c, std::ostream* out) {
  *out << c.name;
}

const SignOutCase kSignOutCases[] = {
    {"KeyringAlone", true, false, Back::nothing, Then::restart, false},
    {"DiskAlone", false, true, Back::nothing, Then::restart, false},
    {"BothThenRestart", true, true, Back::nothing, Then::restart, true},
    {"BothThenSaveStillRefused", true, true, Back::nothing, Then::save, true},
    {"BothThenSaveWithTheKeyringBack", true, true, Back::keyring, Then::save, false},
    {"BothThenSaveWithRoomOnDisk", true, true, Back::disk, Then::save, false},
    {"BothThenQuitStillRefused", true, true, Back::nothing, Then::quit, true},
    {"BothThenQuitWithTheKeyringBack", true, true, Back::keyring, Then::quit, false},
    {"BothThenQuitWithRoomOnDisk", true, true, Back::disk, Then::quit, false},
};

// Which of its notices the window shows.
enum class Notice { none, unrecorded_sign_out, kept_entry, unread_sign_in };

Notice notice_in(const std::optional<std::string>& error) {
  if (!error) return Notice::none;
  if (error->starts_with("You're signed out, but Vigil couldn't save that")) {
    return Notice::unrecorded_sign_out;
  }
  if (error->starts_with("The system keyring still holds a sign-in that Vigil no longer uses")) {
    return Notice::kept_entry;
  }
  if (error->starts_with("Vigil couldn't read your sign-in")) return Notice::unread_sign_in;
  ADD_FAILURE() << "an error that is none of the notices: " << *error;
  return Notice::none;
}

void PrintTo(Notice notice, std::ostream* out) {
  *out << (notice == Notice::none             ? "no notice"
           : notice == Notice::kept_entry     ? "kept entry"
           : notice == Notice::unread_sign_in ? "unread sign-in"
                                              : "unrecorded");
}

class SignOutRecord : public RestartTest {
 protected:
  // The error of the state the window is sent.
  std::optional<std::string> shown_error() { return shown_error(*h.engine); }
  static std::optional<std::string> shown_error(Engine& engine) {
    const Json state = Json::parse(serialize_status_snapshot(build_status_snapshot(engine)));
    if (state["error"].is_null()) return std::nullopt;
    return state["error"].get<std::string>();
  }
  // The program's end as the tray's quit runs it, on a back end of its own.
  void quit() {
    auto backend = Backend::create({.workers = 1, .blocking_threads = 1}, {});
    ASSERT_TRUE(backend) << backend.error().message;
    (*backend)->adopt(h.engine, nullptr);
    std::promise<void> ended;
    ASSERT_TRUE((*backend)->quit([&ended] { ended.set_value(); }));
    ASSERT_EQ(ended.get_future().wait_for(60s), std::future_status::ready) << "the quit never ended";
    (*backend)->shutdown();
  }
  void block_saves() { full.emplace(h.dir.path() / "settings.json"); }
  // The keyring refuses everything from the moment it has taken the sign-in's token.
  void refuse_after_the_sign_ins_write() {
    h.credentials->watch_writes([this](const std::string&, platform::MemoryCredentialStore::Moment moment) {
      if (moment == platform::MemoryCredentialStore::Moment::after) h.credentials->set_unreachable(true);
    });
  }
  Status sign_in_now() {
    const Status signed_in = h.run(sign_in(*h.engine, deps()));
    browser.join();
    h.credentials->watch_writes({});
    return signed_in;
  }

  std::optional<vigil::test::Unreplaceable> full;
};

class UnrecordedSignOut : public SignOutRecord, public ::testing::WithParamInterface<SignOutCase> {};

// The sign-out happens in this run at once, whatever the faults. When neither fault lets it be
// recorded, the window says so (and the next start would indeed be signed in again) until a later
// save or the quit records it through whichever half works by then; the notice goes with it.
TEST_P(UnrecordedSignOut, IsShownUntilASaveOrTheQuitRecordsIt) {
  const SignOutCase& c = GetParam();
  if (c.disk_full) block_saves();
  if (c.keyring_refuses) h.credentials->set_unreachable(true);
  EXPECT_EQ(h.run(logout(*h.engine)), Json(nullptr));
  EXPECT_EQ(h.token(), std::nullopt) << "nothing more is sent in this run";

  const bool unrecorded = c.keyring_refuses && c.disk_full;
  const std::optional<std::string> notice = shown_error();
  // A sign-out settings.json records, whose entry the keyring keeps, is said too: that token can be
  // read by any program of the user's.
  ASSERT_EQ(notice_in(notice), unrecorded          ? Notice::unrecorded_sign_out
                               : c.keyring_refuses ? Notice::kept_entry
                                                   : Notice::none)
      << notice.value_or("");
  if (c.keyring_refuses && !c.disk_full) {
    EXPECT_NE(notice->find("(no system keyring is available)"), std::string::npos) << *notice;
    EXPECT_EQ(saved().keyring_entries_to_remove, std::vector<std::string>{"device-0"});
  }
  if (unrecorded) {
    EXPECT_EQ(build_status_snapshot(*h.engine).phase, "logged_out");
    EXPECT_NE(notice->find("couldn't save that, so it would sign you back in the next time it starts"),
              std::string::npos)
        << *notice;
    EXPECT_NE(notice->find("File name too long"), std::string::npos) << "the disk's reason: " << *notice;
    EXPECT_NE(notice->find("Free up some disk space"), std::string::npos) << *notice;
    EXPECT_EQ(saved().device_id, "device-0");
    EXPECT_EQ(h.credentials->peek(kService, "device-0"), "token-0");
  }

  if (c.back == Back::keyring) h.credentials->set_unreachable(false);
  if (c.back == Back::disk) full.reset();
  const int publications = h.publications.load();
  if (c.then == Then::save) save_settings(*h.engine);
  if (c.then == Then::quit) quit();
  // Recorded through the disk alone, the sign-out leaves its entry to the keyring, and the window
  // says that instead.
  const bool entry_kept = c.keyring_refuses && c.back != Back::keyring && !c.signed_in_after;
  EXPECT_EQ(notice_in(shown_error()), c.signed_in_after ? Notice::unrecorded_sign_out
                                      : entry_kept      ? Notice::kept_entry
                                                        : Notice::none)
      << "the notice stays while nothing records it";
  if (unrecorded && !c.signed_in_after) {
    EXPECT_GT(h.publications.load(), publications) << "the notice went";
  }

  h.credentials->set_unreachable(false);
  full.reset();
  auto started = restart();
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(token_of(*started->engine),
            c.signed_in_after ? std::optional<std::string>("token-0") : std::nullopt);
  // The start removes an entry that settings.json lists, and no notice is left.
  EXPECT_EQ(h.credentials->peek(kService, "device-0"),
            c.signed_in_after ? std::optional<std::string>("token-0") : std::nullopt);
  EXPECT_EQ(saved().keyring_entries_to_remove, std::vector<std::string>{});
  EXPECT_EQ(shown_error(*started->engine), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Faults, UnrecordedSignOut, ::testing::ValuesIn(kSignOutCases),
                         [](const ::testing::TestParamInfo<SignOutCase>& info) {
                           return std::string(info.param.name);
                         });

// A sign-in after a sign-out that couldn't be recorded, handed the signed-out device id or a new
// one. The sign-in that succeeds records the sign-out with its own record and takes the signed-out
// token out of the keyring; a save that meanwhile tries the keyring again, right after the sign-in
// wrote its entry, leaves that entry alone. One that fails to save its record takes out the entry
// of the device it wrote: the signed-out token never comes back to it.
class SignInAfterUnrecordedSignOut : public SignOutRecord, public ::testing::WithParamInterface<const char*> {
 protected:
  SignInAfterUnrecordedSignOut() {
    service.set_default("POST", "/api/desktop/token", token_reply("token-1", GetParam()));
    block_saves();
    h.credentials->set_unreachable(true);
    EXPECT_EQ(h.run(logout(*h.engine)), Json(nullptr));
    h.credentials->set_unreachable(false);
    EXPECT_TRUE(shown_error()) << "the sign-out is unrecorded";
  }
};

TEST_P(SignInAfterUnrecordedSignOut, ItsSaveRecordsTheSignOutAndNoRetryUndoesIt) {
  const std::string device = GetParam();
  h.credentials->watch_writes([&](const std::string&, platform::MemoryCredentialStore::Moment moment) {
    if (moment != platform::MemoryCredentialStore::Moment::after) return;
    save_settings(*h.engine);
    full.reset();
  });
  const Status signed_in = h.run(sign_in(*h.engine, deps()));
  browser.join();
  h.credentials->watch_writes({});
  ASSERT_TRUE(signed_in) << signed_in.error().message;
  EXPECT_EQ(shown_error(), std::nullopt);
  EXPECT_EQ(h.credentials->peek(kService, device), "token-1");
  if (device != "device-0") {
    EXPECT_EQ(h.credentials->peek(kService, "device-0"), std::nullopt) << "the signed-out entry went";
  }
  save_settings(*h.engine);
  record_sign_out_before_quit(*h.engine);
  EXPECT_EQ(h.credentials->peek(kService, device), "token-1");

  auto started = restart();
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(token_of(*started->engine), "token-1");
}

TEST_P(SignInAfterUnrecordedSignOut, OneThatFailsNeverPutsTheSignedOutTokenBack) {
  const std::string device = GetParam();
  const int publications = h.publications.load();
  const Status signed_in = h.run(sign_in(*h.engine, deps()));
  browser.join();
  ASSERT_FALSE(signed_in);
  EXPECT_TRUE(signed_in.error().message.starts_with("Couldn't save the sign-in to Vigil's settings: "))
      << signed_in.error().message;
  EXPECT_EQ(h.credentials->peek(kService, device), std::nullopt);
  // The same device's entry is gone, which records the sign-out; another device's sign-in left the
  // signed-out entry as it was, and the sign-out unrecorded.
  const bool same_device = device == "device-0";
  EXPECT_EQ(shown_error().has_value(), !same_device);
  EXPECT_EQ(h.publications.load() > publications, same_device) << "published once the notice went";
  full.reset();
  auto started = restart();
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(token_of(*started->engine), same_device ? std::nullopt : std::optional<std::string>("token-0"));
}

INSTANTIATE_TEST_SUITE_P(DeviceIds, SignInAfterUnrecordedSignOut, ::testing::Values("device-0", "device-1"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "device-0" ? "SameDevice" : "NewDevice";
                         });

// A keyring entry whose token is over, which the keyring refused to remove where it was left: at a
// sign-out; at a sign-in over an earlier one (the earlier device's); at a sign-in after a sign-out
// that couldn't be recorded (the signed-out device's); at a sign-in that failed to save its record
// (its own device's, which the settings don't name). A save while the keyring still refuses keeps it
// listed in settings.json, and the window says it stays; once the keyring works again it goes at the
// next save, at the quit, or at a start from the disk (or at a save after a start that still found
// the keyring refusing), and the current sign-in's own entry stays.
enum class LeftAt { sign_out, sign_in_over_it, sign_in_after_unrecorded_sign_out, failed_sign_in };
enum class GoesAt { save, quit, restart, save_after_a_refused_restart };

struct KeptCase {
  std::string name;
  LeftAt left;
  GoesAt goes;
};

void PrintTo(const KeptCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<KeptCase> kept_cases() {
  const std::pair<const char*, LeftAt> lefts[] = {
      {"SignOut", LeftAt::sign_out},
      {"SignInOverIt", LeftAt::sign_in_over_it},
      {"SignInAfterUnrecordedSignOut", LeftAt::sign_in_after_unrecorded_sign_out},
      {"FailedSignIn", LeftAt::failed_sign_in},
  };
  const std::pair<const char*, GoesAt> goes[] = {
      {"GoesAtASave", GoesAt::save},
      {"GoesAtTheQuit", GoesAt::quit},
      {"GoesAtTheStart", GoesAt::restart},
      {"GoesAtASaveAfterARefusedStart", GoesAt::save_after_a_refused_restart},
  };
  std::vector<KeptCase> cases;
  for (const auto& [left_name, left] : lefts) {
    for (const auto& [goes_name, at] : goes) cases.push_back({std::string(left_name) + goes_name, left, at});
  }
  return cases;
}

void PrintTo(GoesAt goes, std::ostream* out) {
  *out << (goes == GoesAt::save      ? "a save"
           : goes == GoesAt::quit    ? "the quit"
           : goes == GoesAt::restart ? "a start"
                                     : "a save after a refused start");
}

class KeptKeyringEntry : public SignOutRecord, public ::testing::WithParamInterface<KeptCase> {
 protected:
  KeptKeyringEntry() {
    service.set_default("POST", "/api/desktop/token", token_reply("token-1", "device-1"));
  }

  // Leaves the entry whose token is over, the keyring refusing from then on.
  void leave(LeftAt at) {
    switch (at) {
      case LeftAt::sign_out:
        h.credentials->set_unreachable(true);
        EXPECT_EQ(h.run(logout(*h.engine)), Json(nullptr));
        break;
      case LeftAt::sign_in_over_it:
        refuse_after_the_sign_ins_write();
        EXPECT_TRUE(sign_in_now());
        break;
      case LeftAt::sign_in_after_unrecorded_sign_out:
        block_saves();
        h.credentials->set_unreachable(true);
        EXPECT_EQ(h.run(logout(*h.engine)), Json(nullptr));
        EXPECT_EQ(notice_in(shown_error()), Notice::unrecorded_sign_out);
        h.credentials->set_unreachable(false);
        full.reset();
        refuse_after_the_sign_ins_write();
        EXPECT_TRUE(sign_in_now());
        break;
      case LeftAt::failed_sign_in: {
        block_saves();
        refuse_after_the_sign_ins_write();
        const Status signed_in = sign_in_now();
        ASSERT_FALSE(signed_in);
        EXPECT_TRUE(signed_in.error().message.starts_with("Couldn't save the sign-in to Vigil's settings: "))
            << signed_in.error().message;
        full.reset();
        break;
      }
    }
  }
};

TEST_P(KeptKeyringEntry, GoesOnceTheKeyringLetsItAndIsShownUntilThen) {
  const KeptCase& c = GetParam();
  // The entry left, and whose sign-in is current afterwards.
  const bool failed = c.left == LeftAt::failed_sign_in;
  const std::string kept_device = failed ? "device-1" : "device-0";
  const std::string kept_token = failed ? "token-1" : "token-0";
  std::optional<std::string> current_device, current_token;
  if (c.left == LeftAt::sign_in_over_it || c.left == LeftAt::sign_in_after_unrecorded_sign_out) {
    current_device = "device-1";
    current_token = "token-1";
  } else if (failed) {
    current_device = "device-0";
    current_token = "token-0";
  }

  leave(c.left);
  // A save while the keyring still refuses: settings.json lists the entry, which stays.
  save_settings(*h.engine);
  EXPECT_EQ(h.credentials->peek(kService, kept_device), kept_token);
  EXPECT_EQ(saved().keyring_entries_to_remove, std::vector<std::string>{kept_device});
  EXPECT_EQ(saved().device_id, current_device);
  const std::optional<std::string> notice = shown_error();
  ASSERT_EQ(notice_in(notice), Notice::kept_entry) << notice.value_or("");
  EXPECT_NE(notice->find("(no system keyring is available), and other programs you run can read it"),
            std::string::npos)
      << *notice;

  const int publications = h.publications.load();
  std::optional<StartedEngine> refused_start;
  if (c.goes == GoesAt::save_after_a_refused_restart) {
    // The start tries and is refused too: the entry stays listed, and the window of that run says so.
    auto started = restart();
    ASSERT_TRUE(started) << started.error().message;
    refused_start.emplace(std::move(*started));
    EXPECT_EQ(h.credentials->peek(kService, kept_device), kept_token);
    EXPECT_EQ(saved().keyring_entries_to_remove, std::vector<std::string>{kept_device});
    // That start couldn't read the current sign-in's token either, which the window says first.
    const auto shown = shown_error(*refused_start->engine);
    ASSERT_EQ(notice_in(shown), current_device ? Notice::unread_sign_in : Notice::kept_entry)
        << shown.value_or("");
    EXPECT_NE(shown->find("(no system keyring is available)"), std::string::npos) << *shown;
  }
  h.credentials->set_unreachable(false);
  switch (c.goes) {
    case GoesAt::save:
      save_settings(*h.engine);
      break;
    case GoesAt::quit:
      quit();
      break;
    case GoesAt::restart:
      break;
    case GoesAt::save_after_a_refused_restart:
      save_settings(*refused_start->engine);
      EXPECT_EQ(notice_in(shown_error(*refused_start->engine)),
                current_device ? Notice::unread_sign_in : Notice::none);
      break;
  }
  if (c.goes == GoesAt::save || c.goes == GoesAt::quit) {
    EXPECT_EQ(h.credentials->peek(kService, kept_device), std::nullopt);
    EXPECT_EQ(saved().keyring_entries_to_remove, std::vector<std::string>{}) << "the list on disk shrinks";
    EXPECT_EQ(shown_error(), std::nullopt);
    EXPECT_GT(h.publications.load(), publications) << "the notice went";
  }

  // A start from the disk: the entry has gone (or goes now), and the current sign-in goes on.
  auto started = restart();
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(h.credentials->peek(kService, kept_device), std::nullopt);
  EXPECT_EQ(saved().keyring_entries_to_remove, std::vector<std::string>{});
  EXPECT_EQ(shown_error(*started->engine), std::nullopt);
  EXPECT_EQ(token_of(*started->engine), current_token);
  if (current_device) {
    EXPECT_EQ(h.credentials->peek(kService, *current_device), current_token);
  }
}

INSTANTIATE_TEST_SUITE_P(Places, KeptKeyringEntry, ::testing::ValuesIn(kept_cases()),
                         [](const ::testing::TestParamInfo<KeptCase>& info) { return info.param.name; });

// A sign-in that the service hands the device id of an entry listed to go: the entry now holds that
// sign-in's token, and no later try (a save, the quit, a start) removes it.
class KeptEntryHandedOutAgain : public SignOutRecord, public ::testing::WithParamInterface<GoesAt> {};

TEST_P(KeptEntryHandedOutAgain, ItsSignInKeepsItsEntry) {
  h.credentials->set_unreachable(true);
  EXPECT_EQ(h.run(logout(*h.engine)), Json(nullptr));
  EXPECT_EQ(notice_in(shown_error()), Notice::kept_entry);
  EXPECT_EQ(saved().keyring_entries_to_remove, std::vector<std::string>{"device-0"});
  h.credentials->set_unreachable(false);

  service.set_default("POST", "/api/desktop/token", token_reply("token-1", "device-0"));
  const Status signed_in = h.run(sign_in(*h.engine, deps()));
  browser.join();
  ASSERT_TRUE(signed_in) << signed_in.error().message;
  EXPECT_EQ(saved().keyring_entries_to_remove, std::vector<std::string>{}) << "its record no longer lists it";
  EXPECT_EQ(shown_error(), std::nullopt);

  if (GetParam() == GoesAt::save) save_settings(*h.engine);
  if (GetParam() == GoesAt::quit) quit();
  EXPECT_EQ(h.credentials->peek(kService, "device-0"), "token-1");
  auto started = restart();
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(token_of(*started->engine), "token-1");
  EXPECT_EQ(h.credentials->peek(kService, "device-0"), "token-1");
}

INSTANTIATE_TEST_SUITE_P(
    Tries, KeptEntryHandedOutAgain, ::testing::Values(GoesAt::save, GoesAt::quit, GoesAt::restart),
    [](const ::testing::TestParamInfo<GoesAt>& info) {
      return std::string(info.param == GoesAt::save ? "Save" : info.param == GoesAt::quit ? "Quit" : "Start");
    });

// A sign-in over an earlier one, handed a new device id, lists the earlier device's entry in the very
// write that ends that sign-in: the program that quits while the new sign-in waits for its store reset
// (which holds the sign-in gate, so the quit leaves the keyring alone) still leaves it named on disk,
// and the next start removes it.
TEST_F(SignOutRecord, AnEarlierDevicesEntryLeftByAQuitBeforeItsRemovalGoesAtTheStart) {
  service.set_default("POST", "/api/desktop/token", token_reply("token-1", "device-1"));
  std::promise<void> collector_free;
  h.engine->collector.send([busy = collector_free.get_future().share()](Collector&) { busy.wait_for(60s); });
  auto signing = asio::co_spawn(h.io, sign_in(*h.engine, deps()), asio::use_future);
  const auto committed = [&] { return saved().device_id == "device-1"; };
  while (!committed() && signing.wait_for(0s) != std::future_status::ready) h.io.run_one_for(10ms);
  ASSERT_TRUE(committed()) << "the sign-in ended before its commit";

  quit();
  EXPECT_EQ(h.credentials->peek(kService, "device-0"), "token-0");
  EXPECT_EQ(saved().keyring_entries_to_remove, std::vector<std::string>{"device-0"});
  {
    auto started = restart();
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(token_of(*started->engine), "token-1");
    EXPECT_EQ(h.credentials->peek(kService, "device-0"), std::nullopt);
    EXPECT_EQ(saved().keyring_entries_to_remove, std::vector<std::string>{});
    EXPECT_EQ(shown_error(*started->engine), std::nullopt);
  }

  collector_free.set_value();
  while (signing.wait_for(0s) != std::future_status::ready) h.io.run_one_for(10ms);
  browser.join();
  EXPECT_TRUE(signing.get());
  EXPECT_EQ(h.credentials->peek(kService, "device-1"), "token-1");
}

// After a sign-out that couldn't be recorded, a sign-in that the service hands the same device id
// fails with its token in that device's entry: settings.json refuses its record, or the keyring's
// answer to the write is lost; and the keyring refuses the entry's removal. A start would look in the
// entry of the device settings.json still names. The record names the signed-out token, so a start
// signs in with that one alone, never with a failed sign-in's: here the sign-ins write to the default
// collection, another than the one that holds the signed-out item, and a start from what is on disk
// signs the signed-out account back in, as the notice says, and takes the failed sign-ins' tokens
// out of the keyring.
TEST_F(SignOutRecord, AFailedSignInsTokenLeftInTheSignedOutEntryNeverSignsInAStart) {
  h.credentials->add_collection("Default", true);
  block_saves();
  h.credentials->set_unreachable(true);
  EXPECT_EQ(h.run(logout(*h.engine)), Json(nullptr));
  h.credentials->set_unreachable(false);
  ASSERT_EQ(notice_in(shown_error()), Notice::unrecorded_sign_out);

  const struct {
    const char* email;
    const char* token;
    bool answer_lost;
  } sign_ins[] = {{"b@c", "token-1", false}, {"old@example.com", "token-2", false}, {"d@e", "token-3", true}};
  for (const auto& next : sign_ins) {
    SCOPED_TRACE(next.email + std::string(" ") + next.token);
    service.script("POST", "/api/desktop/token", token_reply(next.token, "device-0", next.email));
    refuse_after_the_sign_ins_write();
    using Fault = platform::MemoryCredentialStore::WriteFault;
    if (next.answer_lost) h.credentials->fault_writes([](const std::string&) { return Fault::answer_lost; });
    const Status signed_in = sign_in_now();
    h.credentials->fault_writes({});
    h.credentials->set_unreachable(false);
    ASSERT_FALSE(signed_in);
    EXPECT_EQ(h.credentials->peek_all(kService, "device-0"),
              (std::vector<std::string>{"token-0", next.token}));

    const std::optional<std::string> notice = shown_error();
    ASSERT_EQ(notice_in(notice), Notice::unrecorded_sign_out) << notice.value_or("");
    EXPECT_NE(notice->find("couldn't save that, so it would sign you back in the next time it starts."),
              std::string::npos)
        << *notice;
    EXPECT_EQ(saved().device_id, "device-0");
    const DiskImage image = copy_disk(std::string("after the sign-in of ") + next.email);
    auto keyring = image.keyring_copy();
    auto started = restart(image.dir->path(), keyring);
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(token_of(*started->engine), "token-0") << "the start signs the signed-out account back in";
    EXPECT_EQ(keyring->peek_all(kService, "device-0"), std::vector<std::string>{"token-0"});
    EXPECT_EQ(read_settings(image.dir->path()).keyring_entries_to_remove, std::vector<std::string>{});
  }
}

// The keyring has two collections, the default another than "login" (an older desktop's "Default"
// beside it, or one the user made the default), and the signed-in device's item is in "login". A
// sign-out while "login" is locked lists the device. A sign-in of another account that the service
// hands the same device id writes its token to the default collection, and leaves the device listed
// while the signed-out item stays. A start signs in with that sign-in's token alone, whichever item the
// keyring lists first: while "login" stays locked (its prompt dismissed), and once the user unlocks
// it when asked, when the signed-out item goes.
TEST_F(SignOutRecord, ASignInHandedTheSameIdBesideALockedEarlierItemStartsWithItsOwnToken) {
  h.credentials->add_collection("Default", true);
  h.credentials->set_collection_locked("login", true);
  EXPECT_EQ(h.run(logout(*h.engine)), Json(nullptr));
  EXPECT_EQ(saved().keyring_entries_to_remove, std::vector<std::string>{"device-0"});

  service.set_default("POST", "/api/desktop/token", token_reply("token-1", "device-0", "b@c"));
  ASSERT_TRUE(sign_in_now());
  const std::vector<std::string> both{"token-0", "token-1"};
  EXPECT_EQ(h.credentials->peek_all(kService, "device-0"), both);
  EXPECT_EQ(saved().keyring_entries_to_remove, std::vector<std::string>{"device-0"})
      << "the sign-in unlisted the device while the signed-out item stays";
  EXPECT_EQ(notice_in(shown_error()), Notice::kept_entry);
  save_settings(*h.engine);
  quit();
  EXPECT_EQ(h.credentials->peek_all(kService, "device-0"), both);

  {
    auto started = restart();
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(h.credentials->prompts(), 1);
    EXPECT_EQ(token_of(*started->engine), "token-1");
    EXPECT_EQ(h.credentials->peek_all(kService, "device-0"), both);
    EXPECT_EQ(saved().keyring_entries_to_remove, std::vector<std::string>{"device-0"});
    EXPECT_EQ(notice_in(shown_error(*started->engine)), Notice::kept_entry);
  }
  {
    h.credentials->set_locked(true, true);
    auto started = restart();
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(h.credentials->prompts(), 2);
    EXPECT_EQ(token_of(*started->engine), "token-1");
    EXPECT_EQ(h.credentials->peek_all(kService, "device-0"), std::vector<std::string>{"token-1"});
    EXPECT_EQ(saved().keyring_entries_to_remove, std::vector<std::string>{});
    EXPECT_EQ(shown_error(*started->engine), std::nullopt);
  }
}

// The same sign-out, and the user unlocks "login" before the sign-in that the service hands the same
// device id: the sign-in itself removes the signed-out item and keeps its own, and the device leaves
// the list, with no notice; the start after it finds its token alone.
TEST_F(SignOutRecord, ASignInHandedTheSameIdRemovesTheEarlierItemTheKeyringLetsGo) {
  h.credentials->add_collection("Default", true);
  h.credentials->set_collection_locked("login", true);
  EXPECT_EQ(h.run(logout(*h.engine)), Json(nullptr));
  EXPECT_EQ(saved().keyring_entries_to_remove, std::vector<std::string>{"device-0"});

  h.credentials->set_collection_locked("login", false);
  service.set_default("POST", "/api/desktop/token", token_reply("token-1", "device-0", "b@c"));
  ASSERT_TRUE(sign_in_now());
  EXPECT_EQ(h.credentials->peek_all(kService, "device-0"), std::vector<std::string>{"token-1"});
  EXPECT_EQ(saved().keyring_entries_to_remove, std::vector<std::string>{});
  EXPECT_EQ(shown_error(), std::nullopt);
  quit();

  auto started = restart();
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(token_of(*started->engine), "token-1");
}

// The same, with an older version's record, which names no token: a start takes the one token the
// entry holds, as before, and the notice says whom it would sign in, or that it can't be known; a
// start from what is on disk confirms it: other accounts' sign-ins and ones of the signed-out account
// itself, in turn.
TEST_F(SignOutRecord, AFailedSignInsTokenLeftInTheSignedOutEntryOfAnOlderRecordIsNamedByTheNotice) {
  h.engine->settings.update([](Settings& s) {
    s.sent_token_fingerprint.reset();
    s.device_token_fingerprint.reset();
  });
  save_settings(*h.engine);
  ASSERT_EQ(recorded_token_fingerprint(saved()), std::nullopt);
  block_saves();
  h.credentials->set_unreachable(true);
  EXPECT_EQ(h.run(logout(*h.engine)), Json(nullptr));
  h.credentials->set_unreachable(false);
  ASSERT_EQ(notice_in(shown_error()), Notice::unrecorded_sign_out);

  // `answer_lost`: the keyring stores the token and answers the write with a failure all the same, so
  // the sign-in never gets as far as its record, and whose token the entry holds can't be known.
  const struct {
    const char* email;
    const char* token;
    bool answer_lost;
    const char* says;
  } sign_ins[] = {
      {"b@c", "token-1", false,
       "couldn't save that, so the next time it starts it would sign in as b@c: a sign-in of that account "
       "didn't finish, and the system keyring kept its token in place of yours."},
      {"old@example.com", "token-2", false,
       "couldn't save that, so it would sign you back in the next time it starts."},
      {"d@e", "token-3", true,
       "couldn't save that, so whom it would sign in the next time it starts can't be known: a sign-in of "
       "d@e didn't finish, and the system keyring may have kept its token in place of the one it held."},
      {"old@example.com", "token-4", false,
       "couldn't save that, so it would sign you back in the next time it starts."},
      {"old@example.com", "token-5", true,
       "couldn't save that, so it would sign you back in the next time it starts."},
  };
  for (const auto& next : sign_ins) {
    SCOPED_TRACE(next.email + std::string(" ") + next.token);
    service.script("POST", "/api/desktop/token", token_reply(next.token, "device-0", next.email));
    refuse_after_the_sign_ins_write();
    using Fault = platform::MemoryCredentialStore::WriteFault;
    if (next.answer_lost) h.credentials->fault_writes([](const std::string&) { return Fault::answer_lost; });
    const Status signed_in = sign_in_now();
    h.credentials->fault_writes({});
    h.credentials->set_unreachable(false);
    ASSERT_FALSE(signed_in);
    EXPECT_TRUE(signed_in.error().message.starts_with(
        next.answer_lost ? "Couldn't save the sign-in to the system keychain: "
                         : "Couldn't save the sign-in to Vigil's settings: "))
        << signed_in.error().message;
    EXPECT_EQ(h.credentials->peek(kService, "device-0"), next.token);

    const std::optional<std::string> notice = shown_error();
    ASSERT_EQ(notice_in(notice), Notice::unrecorded_sign_out) << notice.value_or("");
    EXPECT_NE(notice->find(next.says), std::string::npos) << *notice;
    EXPECT_EQ(saved().device_id, "device-0");
    const Restarted restarted = start_from(copy_disk(std::string("after the sign-in of ") + next.email));
    EXPECT_EQ(restarted.token, next.token) << "the start signs in with the token of " << next.email;
  }
}

}  // namespace
}  // namespace vigil::app::test

namespace vigil::app::test {
namespace {

// The retries never remove the item of the device the record names that holds the current sign-in's
// token: not when the in-memory list names that device (a save), nor when settings.json lists it, or
// lists an id the keyring would read as it (a start). With no other item of it there, the device
// only leaves the list.
TEST_F(SignOutRecord, NoRetryRemovesTheEntryOfTheDeviceTheRecordNames) {
  h.engine->settings.update([](Settings& s) { s.keyring_entries_to_remove = {"device-0"}; });
  save_settings(*h.engine);
  EXPECT_EQ(h.credentials->peek(kService, "device-0"), "token-0");
  EXPECT_EQ(saved().keyring_entries_to_remove, std::vector<std::string>{});
  EXPECT_EQ(shown_error(), std::nullopt);

  for (const char* listed : {R"("device-0")", R"("device-0\u0000x")"}) {
    SCOPED_TRACE(listed);
    std::string text = render_settings(saved());
    const std::string key = R"("keyring_entries_to_remove": [])";
    ASSERT_NE(text.find(key), std::string::npos) << text;
    text.replace(text.find(key), key.size(), std::string(R"("keyring_entries_to_remove": [)") + listed + "]");
    vigil::test::write_file(h.dir.path() / "settings.json", text);
    auto started = restart();
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(token_of(*started->engine), "token-0");
    EXPECT_EQ(h.credentials->peek(kService, "device-0"), "token-0");
    EXPECT_EQ(saved().keyring_entries_to_remove, std::vector<std::string>{});
    EXPECT_EQ(saved().device_id, "device-0");
  }
}

// A sign-in that fails to save its record, whose token the keyring took and whose entry the keyring
// then won't remove, lists that entry on disk at once: a crash from there on leaves it named for the
// next start, which removes it.
TEST_F(SignOutRecord, AFailedSignInsKeptTokenIsNamedOnDiskAtOnce) {
  service.set_default("POST", "/api/desktop/token", token_reply("token-1", "device-1"));
  block_saves();
  refuse_after_the_sign_ins_write();
  // The disk has room again by the time the entry's removal is refused.
  h.credentials->watch_removals([this](const std::string&) { full.reset(); });
  const Status signed_in = sign_in_now();
  h.credentials->watch_removals({});
  ASSERT_FALSE(signed_in);
  EXPECT_TRUE(signed_in.error().message.starts_with("Couldn't save the sign-in to Vigil's settings: "))
      << signed_in.error().message;
  EXPECT_EQ(h.credentials->peek(kService, "device-1"), "token-1");
  EXPECT_EQ(saved().keyring_entries_to_remove, std::vector<std::string>{"device-1"});
  EXPECT_EQ(saved().device_id, "device-0");

  // The program dies here; the next start, with the keyring back, takes the entry out.
  const DiskImage crashed = copy_disk("after the failed sign-in");
  h.credentials->set_unreachable(false);
  auto keyring = crashed.keyring_copy();
  auto started = restart(crashed.dir->path(), keyring);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(token_of(*started->engine), "token-0");
  EXPECT_EQ(keyring->peek(kService, "device-1"), std::nullopt);
  EXPECT_EQ(keyring->peek(kService, "device-0"), "token-0");
}

// A locked keyring keeps the entries a sign-in and a sign-out can't remove: listed, and the window
// says to unlock the keyring. Saves and the quit never ask the user to unlock it; a start asks once,
// for all the entries it tries, and they go once the user unlocks the keyring there.
TEST_F(SignOutRecord, ALockedKeyringsEntryStaysListedAndOnlyAStartAsksToUnlockIt) {
  service.set_default("POST", "/api/desktop/token", token_reply("token-1", "device-1"));
  refuse_after_the_sign_ins_write();
  ASSERT_TRUE(sign_in_now());
  h.credentials->set_unreachable(false);
  h.credentials->set_locked(true);
  EXPECT_EQ(h.run(logout(*h.engine)), Json(nullptr));
  EXPECT_EQ(h.credentials->peek(kService, "device-0"), "token-0");
  EXPECT_EQ(h.credentials->peek(kService, "device-1"), "token-1");
  EXPECT_EQ(saved().keyring_entries_to_remove, (std::vector<std::string>{"device-0", "device-1"}));
  EXPECT_EQ(saved().device_id, std::nullopt);
  const std::optional<std::string> notice = shown_error();
  ASSERT_EQ(notice_in(notice), Notice::kept_entry) << notice.value_or("");
  EXPECT_NE(notice->find("The keyring is locked, so Vigil couldn't remove it. Unlock the keyring"),
            std::string::npos)
      << *notice;
  for (int i = 0; i < 3; ++i) save_settings(*h.engine);
  quit();
  EXPECT_EQ(h.credentials->prompts(), 0) << "saves and the quit never ask";

  {
    // The user dismisses the start's prompt: both entries stay, listed.
    auto started = restart();
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(h.credentials->prompts(), 1);
    EXPECT_EQ(saved().keyring_entries_to_remove, (std::vector<std::string>{"device-0", "device-1"}));
    EXPECT_EQ(notice_in(shown_error(*started->engine)), Notice::kept_entry);
  }
  {
    // The user unlocks it when asked.
    h.credentials->set_locked(true, true);
    auto started = restart();
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(h.credentials->prompts(), 2);
    EXPECT_EQ(h.credentials->peek(kService, "device-0"), std::nullopt);
    EXPECT_EQ(h.credentials->peek(kService, "device-1"), std::nullopt);
    EXPECT_EQ(saved().keyring_entries_to_remove, std::vector<std::string>{});
    EXPECT_EQ(shown_error(*started->engine), std::nullopt);
  }
}

}  // namespace
}  // namespace vigil::app::test
