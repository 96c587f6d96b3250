// The keyring behind the sign-in token: the real Secret Service (run by the ctest entries
// "platform_keyring" and "platform_keyring_locked", each under its own D-Bus session with a GNOME
// Keyring unlocked at first), what happens when none can be reached, and the stand-in the application
// tests use.
#include "platform/credentials.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "support/keyring_lock.hpp"

namespace vigil::platform {
namespace {

using namespace std::string_literals;

constexpr const char* kService = "com.harborlume.vigil.test";

TEST(KeyringNames, OnlyNamesTheKeyringReadsAsThemselves) {
  const struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"device-0", true},
      {"caf\xC3\xA9", true},
      {std::string(kMaxKeyringNameBytes, 'd'), true},
      {std::string(kMaxKeyringNameBytes + 1, 'd'), false},
      {"", false},
      {"device-0\0x"s, false},  // a C string ends at the NUL: "device-0"
      {"\0"s, false},
      {"device-\xFF", false},  // not UTF-8, which D-Bus refuses
      {"caf\xC3", false},
      {"line\nbreak", false},
      {"tab\t", false},
      {"del\x7F", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_keyring_name(c.name), c.valid) << testing::PrintToString(c.name);
}

// The contract every store keeps.
void expect_round_trip(CredentialStore& store) {
  ASSERT_TRUE(store.remove(kService, "dev-1"));
  auto missing = store.read(kService, "dev-1");
  ASSERT_TRUE(missing.has_value()) << missing.error().message;
  EXPECT_EQ(*missing, std::nullopt);

  ASSERT_TRUE(store.write(kService, "dev-1", "tok-one"));
  ASSERT_TRUE(store.write(kService, "dev-2", "tok-two \xC3\xA9"));
  EXPECT_EQ(store.read(kService, "dev-1").value(), "tok-one");
  EXPECT_EQ(store.read(kService, "dev-2").value(), "tok-two \xC3\xA9");
  EXPECT_EQ(store.read("another.service", "dev-1").value(), std::nullopt) << "entries are per service";

  ASSERT_TRUE(store.write(kService, "dev-1", "tok-replaced"));
  EXPECT_EQ(store.read(kService, "dev-1").value(), "tok-replaced");

  ASSERT_TRUE(store.remove(kService, "dev-1"));
  EXPECT_EQ(store.read(kService, "dev-1").value(), std::nullopt);
  EXPECT_EQ(store.read(kService, "dev-2").value(), "tok-two \xC3\xA9") << "only that entry goes";
  EXPECT_TRUE(store.remove(kService, "dev-1")) << "removing a missing entry is success";
  ASSERT_TRUE(store.remove(kService, "dev-2"));
}

// A name the keyring would read as another is refused before the keyring is asked anything: the
// entry it would name stays as it is.
void expect_names_refused(CredentialStore& store) {
  ASSERT_TRUE(store.write(kService, "dev-1", "tok-one"));
  for (const std::string& name :
       {"dev-1\0x"s, "dev-1\xFF"s, ""s, std::string(kMaxKeyringNameBytes + 1, 'd')}) {
    SCOPED_TRACE(testing::PrintToString(name));
    for (const auto& [service, account] :
         {std::pair{std::string(kService), name}, std::pair{name, "dev-1"s}}) {
      const auto read = store.read(service, account, UnlockPrompt::allowed);
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().kind, ErrorKind::invalid_input);
      const auto written = store.write(service, account, "tok-other");
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error().kind, ErrorKind::invalid_input);
      const auto removed = store.remove(service, account, UnlockPrompt::allowed);
      ASSERT_FALSE(removed.has_value());
      EXPECT_EQ(removed.error().kind, ErrorKind::invalid_input);
    }
  }
  EXPECT_EQ(store.read(kService, "dev-1").value(), "tok-one");
  ASSERT_TRUE(store.remove(kService, "dev-1"));
}

TEST(SecretService, KeepsOneSecretPerServiceAndAccount) {
  if (std::getenv("VIGIL_KEYRING_TEST") == nullptr)
    GTEST_SKIP() << "runs as the ctest entry platform_keyring";
  auto store = secret_service_store();
  expect_round_trip(*store);
  expect_names_refused(*store);
}

// A locked entry is never taken for a missing one: a removal that leaves it is refused (and may be
// tried again), a read says locked rather than signed out, and a prompt that can't be shown ends as
// a refusal instead of a wait. An entry that isn't there is still none.
TEST(SecretServiceLocked, ALockedEntryIsNeitherRemovedNorMissing) {
  if (std::getenv("VIGIL_KEYRING_TEST") == nullptr)
    GTEST_SKIP() << "runs as the ctest entry platform_keyring_locked";
  auto store = secret_service_store();
  ASSERT_TRUE(store->write(kService, "dev-1", "tok-one"));
  vigil::test::lock_default_keyring_collection();

  for (const UnlockPrompt prompt : {UnlockPrompt::never, UnlockPrompt::allowed}) {
    SCOPED_TRACE(prompt == UnlockPrompt::never ? "without a prompt" : "with a prompt that can't be shown");
    const auto removed = store->remove(kService, "dev-1", prompt);
    ASSERT_FALSE(removed.has_value()) << "the removal passed off as done";
    EXPECT_EQ(removed.error().kind, ErrorKind::locked) << removed.error().message;
    const auto read = store->read(kService, "dev-1", prompt);
    ASSERT_FALSE(read.has_value()) << "read as " << read->value_or("no entry");
    EXPECT_EQ(read.error().kind, ErrorKind::locked) << read.error().message;
    EXPECT_EQ(read.error().message, "the system keyring is locked");
  }
  const auto written = store->write(kService, "dev-1", "tok-two");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, ErrorKind::locked) << written.error().message;
  EXPECT_TRUE(written.error().message.starts_with("the system keyring is locked ("))
      << written.error().message;
  EXPECT_EQ(store->read(kService, "dev-2").value(), std::nullopt) << "a missing entry is still none";
  EXPECT_TRUE(store->remove(kService, "dev-2"));
}

TEST(SecretService, WithoutAReachableServiceReadingAndWritingFail) {
  // A session bus that does not exist: nothing answers, and nothing hangs.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vigil-test-bus", 1);
  auto store = secret_service_store();
  auto read = store->read(kService, "dev-1");
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().message.starts_with("no system keyring is available")) << read.error().message;
  auto written = store->write(kService, "dev-1", "tok");
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().message.starts_with("no system keyring is available"));
}

TEST(MemoryCredentialStore, KeepsTheSameContractAndCanActUnreachable) {
  MemoryCredentialStore store;
  expect_round_trip(store);
  expect_names_refused(store);
  ASSERT_TRUE(store.write(kService, "dev-1", "tok"));
  store.set_unreachable(true);
  EXPECT_FALSE(store.read(kService, "dev-1").has_value());
  EXPECT_FALSE(store.write(kService, "dev-1", "x").has_value());
  store.set_unreachable(false);
  EXPECT_EQ(store.read(kService, "dev-1").value(), "tok");
}

// Locked, the stand-in answers as the Secret Service does above; a call that may prompt (every write
// may) counts a prompt, which unlocks it only when told the user will.
TEST(MemoryCredentialStore, ActsLockedAsTheSecretServiceDoes) {
  MemoryCredentialStore store;
  ASSERT_TRUE(store.write(kService, "dev-1", "tok"));
  store.set_locked(true);
  for (const UnlockPrompt prompt : {UnlockPrompt::never, UnlockPrompt::allowed}) {
    EXPECT_EQ(store.read(kService, "dev-1", prompt).error().kind, ErrorKind::locked);
    EXPECT_EQ(store.remove(kService, "dev-1", prompt).error().kind, ErrorKind::locked);
  }
  EXPECT_EQ(store.write(kService, "dev-1", "x").error().kind, ErrorKind::locked);
  EXPECT_EQ(store.read(kService, "dev-2").value(), std::nullopt);
  EXPECT_TRUE(store.remove(kService, "dev-2"));
  EXPECT_EQ(store.prompts(), 3) << "a read, a removal and a write that may prompt";
  EXPECT_EQ(store.peek(kService, "dev-1"), "tok");

  store.set_locked(true, true);
  EXPECT_EQ(store.read(kService, "dev-1").error().kind, ErrorKind::locked) << "no prompt, no unlock";
  EXPECT_EQ(store.read(kService, "dev-1", UnlockPrompt::allowed).value(), "tok");
  EXPECT_EQ(store.prompts(), 4);
  EXPECT_TRUE(store.remove(kService, "dev-1")) << "unlocked by then";
}

}  // namespace
}  // namespace vigil::platform
