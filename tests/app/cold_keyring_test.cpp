// The start over a login keyring that has stayed locked since its daemon started (after an automatic
// login, or with a keyring password other than the login's): the engine's start and the real program,
// each as a ctest entry of its own (app_keyring_cold_start, program_quit_keyring_prompt) run by
// tests/platform/with_cold_keyring.sh, which stores the entries in its first run and starts a new
// daemon over them, unlocked by nobody, for the second.
#include <signal.h>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <string>

#include "app/context/app_config.hpp"
#include "app/engine_harness.hpp"
#include "app/program_fixture.hpp"
#include "app/shell/setup.hpp"
#include "app/sync/status_snapshot.hpp"
#include "platform/credentials.hpp"
#include "support/cold_keyring.hpp"
#include "support/keyring_prompter.hpp"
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
  EXPECT_EQ(keyring->read(kService, "device-1").value(), "device-token-1");
  EXPECT_EQ(keyring->read(kService, "device-0").value(), "device-token-0");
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

}  // namespace
}  // namespace vigil::app
