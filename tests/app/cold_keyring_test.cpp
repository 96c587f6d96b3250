// The start over a login keyring that has stayed locked since its daemon started (after an automatic
// login, or with a keyring password other than the login's): the engine's start and the real program,
// each as a ctest entry of its own (app_keyring_cold_start, program_quit_keyring_prompt) run by
// tests/platform/with_cold_keyring.sh, which stores the entries in its first run and starts a new
// daemon over them, unlocked by nobody, for the second.
#include <signal.h>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/context/app_config.hpp"
#include "app/engine_harness.hpp"
#include "app/program_fixture.hpp"
#include "app/shell/setup.hpp"
#include "app/sync/account_commands.hpp"
#include "app/sync/sign_in.hpp"
#include "app/sync/status_snapshot.hpp"
#include "platform/credentials.hpp"
#include "signin/account_fixture.hpp"
#include "support/cold_keyring.hpp"
#include "support/keyring_prompter.hpp"
#include "support/keyring_read.hpp"
#include "support/private_display.hpp"
#include "support/temp_dir.hpp"

namespace vigil::app {
namespace {

using namespace std::chrono_literals;
using vigil::test::KeyringPhase;
using vigil::test::KeyringPrompter;

const std::string kService(context::kIdentifier);

bool seeding() {
  return vigil::test::keyring_phase() == KeyringPhase::seed;
}

class ColdKeyringStart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (vigil::test::keyring_phase() == KeyringPhase::none)
      GTEST_SKIP() << "runs as the ctest entry app_keyring_cold_start";
  }
};

// The record names a device and lists another's entry to go; both entries sit in the login
// collection. The start asks once to unlock it (the prompt is refused here), and reads the sign-in as
// locked, which the window says, rather than as a sign-out; the listed entry, still there, stays
// listed.
TEST_F(ColdKeyringStart, TheStartAsksOnceToUnlockReadsTheSignInAsLockedAndKeepsTheListedEntry) {
  const std::shared_ptr<platform::CredentialStore> keyring = platform::secret_service_store();
  if (seeding()) {
    ASSERT_TRUE(keyring->write(kService, "device-1", "device-token-1"));
    ASSERT_TRUE(keyring->write(kService, "device-0", "device-token-0"));
    return;
  }
  KeyringPrompter prompter(KeyringPrompter::Answer::refuse);
  vigil::test::TempDir dir;
  dir.write("settings.json",
            R"({"device_id":"device-1","sent_device":"device-1","autostart_initialized":true,)"
            R"("keyring_entries_to_remove":["device-0"]})");
  asio::io_context io;
  auto started = start_engine(
      StartupEnvironment{dir.path(), nullptr, keyring, [] {},
                         AppHandle{[](Engine&) {}, [] { return false; }, [] {}, [](auto) {}}, io});
  ASSERT_TRUE(started) << started.error().message;

  EXPECT_EQ(prompter.prompts(), 1) << "the start's one prompt to unlock";
  EXPECT_EQ(test::token_of(*started->engine), std::nullopt);
  EXPECT_EQ(
      build_status_snapshot(*started->engine).error,
      "Vigil couldn't read your sign-in: the system keyring is locked. Quit Vigil and start it again, and "
      "unlock the keyring when it asks; or sign in again.");
  const Settings saved = read_settings(dir.path());
  EXPECT_EQ(saved.device_id, "device-1") << "the record keeps its sign-in";
  EXPECT_EQ(saved.keyring_entries_to_remove, std::vector<std::string>{"device-0"});

  // As the user unlocks it: both entries are there as they were.
  vigil::test::unlock_collection(vigil::test::kLoginCollection, vigil::test::login_password());
  EXPECT_EQ(vigil::test::read_one(*keyring, kService, "device-1").value(), "device-token-1");
  EXPECT_EQ(vigil::test::read_one(*keyring, kService, "device-0").value(), "device-token-0");
}

// The keyring has two collections, over files an earlier daemon wrote: "login", and "Default", the
// default one (an older desktop's, or one the user made the default). A's sign-in of device-1 left its
// item in "login". A signs out while "login" stays locked: its item stays, listed to go. B signs in,
// and the service hands out device-1 again: B's token goes to "Default", which the user unlocks when
// asked, and the device stays listed while A's item is there. Each start signs B in with B's token,
// never A's, whichever item the keyring lists first: while "login" stays locked (its prompt refused),
// and once the user unlocks it, when A's item goes.
class ColdKeyringSignIn : public test::AccountTest {
 protected:
  ColdKeyringSignIn() : AccountTest(false) {}
  void SetUp() override {
    if (vigil::test::keyring_phase() == KeyringPhase::none)
      GTEST_SKIP() << "runs as the ctest entry app_keyring_cold_same_id";
  }
  Result<StartedEngine> start() {
    return start_engine(StartupEnvironment{h.dir.path(), test::service_client(service).http, keyring, [] {},
                                           AppHandle{[](Engine&) {}, [] { return false; }, [] {}, {}}, h.io});
  }
  static constexpr const char* kDefault = "/org/freedesktop/secrets/collection/Default";
  std::shared_ptr<platform::CredentialStore> keyring = platform::secret_service_store();
};

TEST_F(ColdKeyringSignIn, ASignInHandedTheSameIdBesideALockedEarlierItemStartsWithItsOwnToken) {
  if (seeding()) {
    ASSERT_EQ(vigil::test::create_collection("Default", "default-password"), kDefault);
    vigil::test::make_default_collection(kDefault);
    vigil::test::store_vigil_entry_in(vigil::test::kLoginCollection, kService, "device-1", "device-token-0");
    return;
  }
  Settings a = test::service_settings(service);
  record_sign_in_device(a, "device-1", "device-token-0");
  record_store_reset(a, std::string("device-token-0"));
  a.account = Account{"a@example.com", std::nullopt, "ws-a", "A"};
  a.consent_given = true;
  auto engine = std::make_shared<Engine>(EngineParts{h.dir.path(), h.engine->app, h.engine->collector,
                                                     h.engine->loop, keyring, a, "device-token-0",
                                                     test::service_client(service), std::nullopt});
  EXPECT_EQ(h.run(logout(*engine)), Json(nullptr));
  EXPECT_EQ(saved().keyring_entries_to_remove, std::vector<std::string>{"device-1"});

  vigil::test::unlock_collection(kDefault, "default-password");
  test::Browser browser(service.ca_pem());
  const Status signed_in =
      h.run(sign_in(*engine, test::browser_sign_in(browser, [] { return std::optional<std::string>("b"); })));
  browser.join();
  ASSERT_TRUE(signed_in) << signed_in.error().message;
  EXPECT_EQ(saved().keyring_entries_to_remove, std::vector<std::string>{"device-1"})
      << "the sign-in unlisted the device while A's item stays";
  engine.reset();

  {
    KeyringPrompter prompter(KeyringPrompter::Answer::refuse);
    auto started = start();
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(prompter.prompts(), 1);
    EXPECT_EQ(test::token_of(*started->engine), "device-token-1");
    EXPECT_EQ(read_settings(h.dir.path()).keyring_entries_to_remove, std::vector<std::string>{"device-1"});
  }
  vigil::test::unlock_collection(vigil::test::kLoginCollection, vigil::test::login_password());
  const auto both = keyring->read(kService, "device-1");
  ASSERT_TRUE(both) << both.error().message;
  EXPECT_EQ(both->secrets.size(), 2u) << "A's item and B's";
  {
    auto started = start();
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(test::token_of(*started->engine), "device-token-1");
    EXPECT_EQ(read_settings(h.dir.path()).keyring_entries_to_remove, std::vector<std::string>{});
  }
  EXPECT_EQ(vigil::test::read_one(*keyring, kService, "device-1").value(), "device-token-1");
}

class ColdKeyringProgram : public test::ProgramTest {
 protected:
  void SetUp() override {
    if (vigil::test::keyring_phase() == KeyringPhase::none)
      GTEST_SKIP() << "runs as the ctest entry program_quit_keyring_prompt";
  }
};

// The start waits on the keyring's prompt to unlock, which the user leaves open, and the session ends
// (SIGTERM). The program ends at once, with 0, rather than outlive the session until someone answers.
TEST_F(ColdKeyringProgram, ASigtermEndsAStartThatWaitsOnAnUnansweredPromptToUnlock) {
  if (seeding()) {
    ASSERT_TRUE(platform::secret_service_store()->write(kService, "device-1", "device-token-1"));
    return;
  }
  KeyringPrompter prompter(KeyringPrompter::Answer::never);
  home_.write("config/com.harborlume.vigil/settings.json",
              R"({"dashboard_url":"https://127.0.0.1:9","ingest_url":"https://127.0.0.1:9",)"
              R"("device_id":"device-1","sent_device":"device-1","autostart_initialized":true})");
  vigil::test::PrivateDisplay display;
  auto program = start({VIGIL_PROGRAM_PATH, "--minimized"}, display.name());
  ASSERT_TRUE(prompter.wait_for_prompt(120s)) << "the start never asked to unlock the keyring";
  ::kill(program->pid(), SIGTERM);
  EXPECT_EQ(program->wait(30s), 0) << "the program outlived the quit";
  EXPECT_EQ(prompter.prompts(), 1);
}

// A sign-in whose write waits on the keyring's prompt to unlock the default collection, which the user
// leaves open, and the session ends (SIGTERM). The program ends at once, with 0, rather than outlive
// the session until someone answers.
TEST_F(ColdKeyringProgram, ASigtermEndsASignInThatWaitsOnAnUnansweredPromptToUnlock) {
  if (seeding()) return;  // the login collection, locked from the next daemon's start
  KeyringPrompter prompter(KeyringPrompter::Answer::never);
  vigil::test::FakeService service;
  // The program opens web addresses with xdg-open: this one writes the address down for the browser
  // step, whole before the file has its name.
  const auto bin = home_.path() / "bin";
  const auto opened = home_.path() / "opened.txt";
  home_.write("bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() + ".part' && mv '" +
                                  opened.string() + ".part' '" + opened.string() + "'\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  home_.write("roots.pem", service.ca_pem());
  extra_env_["PATH"] = bin.string() + ":" + std::getenv("PATH");
  extra_env_["VIGIL_TEST_ROOTS_FILE"] = (home_.path() / "roots.pem").string();
  home_.write("config/com.harborlume.vigil/settings.json", R"({"dashboard_url":")" + service.url() +
                                                               R"(","ingest_url":")" + service.url() +
                                                               R"(","autostart_initialized":true})");
  vigil::test::PrivateDisplay display;
  auto program = start({VIGIL_PROGRAM_PATH}, display.name());
  ASSERT_EQ(find_visible_window(display.name()), 0) << "the main window did not appear";

  // The sign-in screen's button is the page's first control: Tab reaches it and Return presses it.
  // Before the page is there the keys do nothing, and they go again, once the browser has had time to
  // open (they would reach the sign-in's Cancel then).
  for (int attempt = 0; attempt < 8 && !std::filesystem::exists(opened); ++attempt) {
    ASSERT_EQ(xdotool_search({"--onlyvisible", "--name", "^Harborlume Vigil$", "windowfocus", "--sync", "key",
                              "Tab", "key", "Return"},
                             display.name()),
              0);
    test::FileWatch(home_.path(), "opened.txt").wait(10s);
  }
  ASSERT_TRUE(std::filesystem::exists(opened)) << "the sign-in never opened the browser";

  // The browser follows the service's page on to the program, which then writes the token it is handed.
  test::Browser browser(service.ca_pem());
  ASSERT_TRUE(browser.open(vigil::test::read_file(opened)));
  ASSERT_TRUE(prompter.wait_for_prompt(120s)) << "the sign-in never asked to unlock the keyring";
  ::kill(program->pid(), SIGTERM);
  EXPECT_EQ(program->wait(30s), 0) << "the program outlived the quit";
  browser.join();
  EXPECT_EQ(browser.callback_answer, 200);
  EXPECT_EQ(prompter.prompts(), 1);
}

}  // namespace
}  // namespace vigil::app
