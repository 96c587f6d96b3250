// Sign-ins and sign-outs against the session's real Secret Service (run by the ctest entries
// signin_keyring and signin_keyring_locked, each inside a D-Bus session of its own with a fresh GNOME
// Keyring, and signin_keyring_cold, over keyring files that a new daemon hasn't unlocked).
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "app/sync/account_commands.hpp"
#include "app/sync/sign_in.hpp"
#include "app/sync/status_snapshot.hpp"
#include "platform/credentials.hpp"
#include "signin/account_fixture.hpp"
#include "support/cold_keyring.hpp"
#include "support/keyring_lock.hpp"
#include "support/keyring_read.hpp"

namespace vigil::app::test {
namespace {

using namespace std::string_literals;

class SignInKeyring : public AccountTest {
 protected:
  SignInKeyring() : AccountTest(false) {}

  void SetUp() override {
    if (std::getenv("VIGIL_KEYRING_TEST") == nullptr) GTEST_SKIP() << "runs under a ctest entry of its own";
  }
  // An engine on the real keyring, with `settings`.
  std::shared_ptr<Engine> engine_with(Settings settings) {
    return std::make_shared<Engine>(EngineParts{h.dir.path(), h.engine->app, h.engine->collector,
                                                h.engine->loop, keyring, std::move(settings), std::nullopt,
                                                service_client(service), std::nullopt});
  }
  Status sign_in_with(Engine& engine) {
    Browser browser(service.ca_pem());
    SignInDeps deps{.open_browser = opener([&](const std::string& url) { return browser.open(url); }),
                    .host_name = [] { return std::optional<std::string>("keyring-host"); },
                    .os_version = [] { return std::optional<std::string>(); },
                    .wait = kSignInWait};
    const auto done = h.run(sign_in(engine, deps));
    browser.join();
    return done;
  }
  // The sign-out is recorded, the device's entry stays listed to go, and the window says to unlock
  // the keyring.
  void expect_listed_with_unlock_notice(Engine& engine) {
    EXPECT_EQ(saved().device_id, std::nullopt) << "the sign-out is recorded";
    EXPECT_EQ(saved().keyring_entries_to_remove, std::vector<std::string>{"device-1"});
    const auto shown = build_status_snapshot(engine).error;
    ASSERT_TRUE(shown.has_value());
    EXPECT_NE(shown->find("The keyring is locked, so Vigil couldn't remove it. Unlock the keyring"),
              std::string::npos)
        << *shown;
  }

  std::shared_ptr<platform::CredentialStore> keyring = platform::secret_service_store();
};

TEST_F(SignInKeyring, KeepsTheTokenOnlyWhileSignedIn) {
  auto engine = engine_with(service_settings(service));
  const auto done = sign_in_with(*engine);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(vigil::test::read_one(*keyring, kService, "device-1").value(), "device-token-1");

  EXPECT_EQ(h.run(logout(*engine)), Json(nullptr));
  EXPECT_EQ(vigil::test::read_one(*keyring, kService, "device-1").value(), std::nullopt);
  EXPECT_EQ(test::token_of(*engine), std::nullopt);
}

// The keyring is handed C strings. A listed device that it would read as the record's own (a NUL
// after "device-0") must not reach it: the retry would take the live sign-in's entry.
TEST_F(SignInKeyring, NoListedIdReachesTheKeyringAsTheRecordsDevice) {
  ASSERT_TRUE(keyring->write(kService, "device-0", "token-0"));
  Settings settings = service_settings(service);
  settings.device_id = "device-0";
  settings.keyring_entries_to_remove = {"device-0\0x"s};
  auto engine = engine_with(settings);
  remove_listed_keyring_entries(*engine, platform::UnlockPrompt::never);
  EXPECT_EQ(vigil::test::read_one(*keyring, kService, "device-0").value(), "token-0");
}

// The user's login collection is locked, and the keyring can show no prompt to unlock it (as when the
// user dismisses it). A sign-out can't take the token out: the removal is refused, never passed off
// as done, so settings.json lists the entry for a later try and the window says to unlock the keyring.
TEST_F(SignInKeyring, ASignOutWithTheKeyringLockedListsTheEntryAndSaysToUnlockIt) {
  auto engine = engine_with(service_settings(service));
  const auto done = sign_in_with(*engine);
  ASSERT_TRUE(done) << done.error().message;
  vigil::test::lock_default_keyring_collection();

  EXPECT_EQ(h.run(logout(*engine)), Json(nullptr));
  EXPECT_EQ(test::token_of(*engine), std::nullopt);
  const auto read = vigil::test::read_one(*keyring, kService, "device-1");
  ASSERT_FALSE(read.has_value()) << "the locked entry read as " << read->value_or("none");
  EXPECT_EQ(read.error().kind, ErrorKind::locked);
  expect_listed_with_unlock_notice(*engine);

  // A save tries again without a prompt, and the entry stays listed.
  save_settings(*engine);
  EXPECT_EQ(saved().keyring_entries_to_remove, std::vector<std::string>{"device-1"});
}

// An earlier sign-in of this device left its entry in another collection, which stays locked since
// the keyring started; the user unlocked the login collection, where a sign-in writes. The sign-out
// takes the new entry, but the older one stays: the device is still listed to go, and the window says
// to unlock the keyring. Once the other collection is unlocked, the next save takes it, and only
// then the device leaves the list.
class SignInColdKeyring : public SignInKeyring {
 protected:
  void SetUp() override {
    if (vigil::test::keyring_phase() == vigil::test::KeyringPhase::none)
      GTEST_SKIP() << "runs as the ctest entry signin_keyring_cold";
  }
  static constexpr const char* kOlder = "/org/freedesktop/secrets/collection/older";
};

TEST_F(SignInColdKeyring, ADeviceStaysListedWhileAnEntryOfItIsLockedInAnyCollection) {
  if (vigil::test::keyring_phase() == vigil::test::KeyringPhase::seed) {
    ASSERT_EQ(vigil::test::create_collection("older", "older-password"), kOlder);
    vigil::test::store_vigil_entry_in(kOlder, kService, "device-1", "device-token-0");
    return;
  }
  vigil::test::unlock_collection(vigil::test::kLoginCollection, vigil::test::login_password());
  auto engine = engine_with(service_settings(service));
  const auto done = sign_in_with(*engine);
  ASSERT_TRUE(done) << done.error().message;
  const auto items = keyring->read(kService, "device-1");
  ASSERT_TRUE(items) << items.error().message;
  EXPECT_EQ(items->secrets, std::vector<std::string>{"device-token-1"});
  EXPECT_EQ(items->locked, 1u) << "the older entry";

  EXPECT_EQ(h.run(logout(*engine)), Json(nullptr));
  expect_listed_with_unlock_notice(*engine);

  vigil::test::unlock_collection(kOlder, "older-password");
  save_settings(*engine);
  EXPECT_EQ(saved().keyring_entries_to_remove, std::vector<std::string>{});
  EXPECT_EQ(vigil::test::read_one(*keyring, kService, "device-1").value(), std::nullopt);
}

}  // namespace
}  // namespace vigil::app::test
