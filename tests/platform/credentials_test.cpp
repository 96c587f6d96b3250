// The keyring behind the sign-in token: the real Secret Service (run by the ctest entries
// "platform_keyring", "platform_keyring_locked" and "platform_keyring_turning_locked", each under its
// own D-Bus session with a GNOME Keyring unlocked at first, and "platform_keyring_cold_*", over keyring
// files that a new daemon hasn't unlocked), what happens when none can be reached, and the stand-in
// the application tests use.
#include "platform/credentials.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/cold_keyring.hpp"
#include "support/keyring_lock.hpp"
#include "support/keyring_prompter.hpp"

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

// What the keyring holds for an entry: its items' secrets, and how many stay locked.
struct Held {
  std::vector<std::string> secrets;
  std::size_t locked = 0;
  friend bool operator==(const Held&, const Held&) = default;
};

void PrintTo(const Held& held, std::ostream* out) {
  *out << testing::PrintToString(held.secrets) << " and " << held.locked << " locked";
}

Held held(CredentialStore& store, const std::string& account, UnlockPrompt prompt = UnlockPrompt::never,
          const std::string& service = kService) {
  auto read = store.read(service, account, prompt);
  if (!read) {
    ADD_FAILURE() << read.error().message;
    return {};
  }
  return Held{read->secrets, read->locked};
}

using Secrets = std::vector<std::string>;

// The contract every store keeps.
void expect_round_trip(CredentialStore& store) {
  ASSERT_TRUE(store.remove(kService, "dev-1"));
  EXPECT_EQ(held(store, "dev-1"), Held{}) << "no entry";

  ASSERT_TRUE(store.write(kService, "dev-1", "tok-one"));
  ASSERT_TRUE(store.write(kService, "dev-2", "tok-two \xC3\xA9"));
  EXPECT_EQ(held(store, "dev-1"), Held{{"tok-one"}});
  EXPECT_EQ(held(store, "dev-2"), Held{{"tok-two \xC3\xA9"}});
  EXPECT_EQ(held(store, "dev-1", UnlockPrompt::never, "another.service"), Held{})
      << "entries are per service";

  ASSERT_TRUE(store.write(kService, "dev-1", "tok-replaced"));
  EXPECT_EQ(held(store, "dev-1"), Held{{"tok-replaced"}});

  // A removal that keeps the item's own token leaves it; one that keeps another's takes it.
  ASSERT_TRUE(store.remove(kService, "dev-1", UnlockPrompt::never,
                           [](std::string_view secret) { return secret == "tok-replaced"; }));
  EXPECT_EQ(held(store, "dev-1"), Held{{"tok-replaced"}});
  ASSERT_TRUE(store.remove(kService, "dev-1", UnlockPrompt::never,
                           [](std::string_view secret) { return secret == "tok-one"; }));
  EXPECT_EQ(held(store, "dev-1"), Held{});
  EXPECT_EQ(held(store, "dev-2"), Held{{"tok-two \xC3\xA9"}}) << "only that entry goes";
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
  EXPECT_EQ(held(store, "dev-1"), Held{{"tok-one"}});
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
    EXPECT_EQ(held(*store, "dev-1", prompt), (Held{{}, 1}));
  }
  const auto written = store->write(kService, "dev-1", "tok-two");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, ErrorKind::locked) << written.error().message;
  EXPECT_TRUE(written.error().message.starts_with("the system keyring is locked ("))
      << written.error().message;
  EXPECT_EQ(held(*store, "dev-2"), Held{}) << "a missing entry is still none";
  EXPECT_TRUE(store->remove(kService, "dev-2"));
}

// An item that turns locked between the search that found it unlocked and the look at its
// attributes (the user locks the collection in that moment) counts as a locked item of the entry:
// another program's item among them, whose attributes a running daemon still shows, so that a read
// says the entry may be there rather than missing, and a removal is refused rather than passed off as
// done. Vigil's own item stays as it was.
TEST(SecretServiceTurningLocked, AnItemLockedAfterTheSearchCountsAsLocked) {
  if (std::getenv("VIGIL_KEYRING_TEST") == nullptr)
    GTEST_SKIP() << "runs as the ctest entry platform_keyring_turning_locked";
  ASSERT_TRUE(secret_service_store()->write(kService, "dev-1", "tok-one"));
  vigil::test::store_other_programs_item(kService, "dev-2", "notes-2");
  bool lock_next = false;
  auto store = secret_service_store_watched(-1, [&] {
    if (std::exchange(lock_next, false)) vigil::test::lock_default_keyring_collection();
  });
  for (const char* account : {"dev-1", "dev-2"}) {
    SCOPED_TRACE(account);
    vigil::test::unlock_collection(vigil::test::kLoginCollection, "vigil-test");
    lock_next = true;
    EXPECT_EQ(held(*store, account), (Held{{}, 1}));
    vigil::test::unlock_collection(vigil::test::kLoginCollection, "vigil-test");
    lock_next = true;
    const auto removed = store->remove(kService, account);
    ASSERT_FALSE(removed.has_value()) << "the removal passed off as done";
    EXPECT_EQ(removed.error().kind, ErrorKind::locked) << removed.error().message;
  }
  vigil::test::unlock_collection(vigil::test::kLoginCollection, "vigil-test");
  EXPECT_EQ(held(*store, "dev-1"), Held{{"tok-one"}});
  EXPECT_EQ(vigil::test::other_programs_secret(kService, "dev-2"), "notes-2");
  ASSERT_TRUE(store->remove(kService, "dev-1"));
}

// A login keyring that has stayed locked since its daemon started (after an automatic login, or with
// a password other than the login's) shows the attributes of its items only hashed. Each test here
// stores what it needs in the script's first run (seed) and looks in its second (cold).
class SecretServiceCold : public ::testing::Test {
 protected:
  void SetUp() override {
    if (vigil::test::keyring_phase() == vigil::test::KeyringPhase::none)
      GTEST_SKIP() << "runs as the ctest entries platform_keyring_cold_*";
  }
  static bool seeding() { return vigil::test::keyring_phase() == vigil::test::KeyringPhase::seed; }

  std::unique_ptr<CredentialStore> store = secret_service_store();
};

// Locked, Vigil's entry and another program's item that shares its service and account look alike:
// each reads as a locked entry and stays, whether the call may prompt or not (the prompt is refused
// here). Unlocked, only Vigil's own item is Vigil's: the other program's is never read, replaced or
// deleted, and an account that only it has holds no entry.
TEST_F(SecretServiceCold, EntriesNobodyUnlockedReadAsLockedAndOnlyVigilsOwnItemsAreTouched) {
  using vigil::test::other_programs_secret;
  if (seeding()) {
    ASSERT_TRUE(store->write(kService, "dev-1", "tok-one"));
    vigil::test::store_other_programs_item(kService, "dev-1", "notes-1");
    vigil::test::store_other_programs_item(kService, "dev-2", "notes-2");
    return;
  }
  vigil::test::KeyringPrompter prompter(vigil::test::KeyringPrompter::Answer::refuse);
  for (const UnlockPrompt prompt : {UnlockPrompt::never, UnlockPrompt::allowed}) {
    for (const char* account : {"dev-1", "dev-2"}) {
      SCOPED_TRACE(std::string(account) +
                   (prompt == UnlockPrompt::never ? " without a prompt" : " with one"));
      // dev-1: Vigil's item and the other program's, which can't be told apart.
      EXPECT_EQ(held(*store, account, prompt), (Held{{}, account == std::string("dev-1") ? 2u : 1u}));
      const auto removed = store->remove(kService, account, prompt);
      ASSERT_FALSE(removed.has_value()) << "the removal passed off as done";
      EXPECT_EQ(removed.error().kind, ErrorKind::locked) << removed.error().message;
    }
  }
  EXPECT_EQ(prompter.prompts(), 4) << "a read and a removal of each account that may prompt";
  EXPECT_EQ(held(*store, "dev-3"), Held{}) << "a missing entry is still none";

  vigil::test::unlock_collection(vigil::test::kLoginCollection, vigil::test::login_password());
  EXPECT_EQ(held(*store, "dev-1"), Held{{"tok-one"}});
  EXPECT_EQ(held(*store, "dev-2"), Held{}) << "another program's item was read";
  ASSERT_TRUE(store->write(kService, "dev-1", "tok-two"));
  ASSERT_TRUE(store->write(kService, "dev-2", "tok-three"));
  EXPECT_EQ(held(*store, "dev-1"), Held{{"tok-two"}});
  EXPECT_EQ(held(*store, "dev-2"), Held{{"tok-three"}});
  for (const char* account : {"dev-1", "dev-2"}) {
    ASSERT_TRUE(store->remove(kService, account));
    EXPECT_EQ(held(*store, account), Held{});
  }
  EXPECT_TRUE(store->remove(kService, "dev-2")) << "another program's item is no entry to refuse over";
  EXPECT_EQ(other_programs_secret(kService, "dev-1"), "notes-1");
  EXPECT_EQ(other_programs_secret(kService, "dev-2"), "notes-2");
}

// A sign-in writes to the default collection, while an older entry may sit in another one that stays
// locked. The removal takes what it can and is refused while anything of the entry stays anywhere.
TEST_F(SecretServiceCold, AnEntryLockedInAnotherCollectionKeepsTheRemovalRefused) {
  constexpr const char* kOlder = "/org/freedesktop/secrets/collection/older";
  if (seeding()) {
    ASSERT_EQ(vigil::test::create_collection("older", "older-password"), kOlder);
    vigil::test::store_vigil_entry_in(kOlder, kService, "dev-1", "tok-old");
    ASSERT_TRUE(store->write(kService, "dev-1", "tok-new"));
    return;
  }
  vigil::test::unlock_collection(vigil::test::kLoginCollection, vigil::test::login_password());
  EXPECT_EQ(held(*store, "dev-1"), (Held{{"tok-new"}, 1}));
  const auto removed = store->remove(kService, "dev-1");
  ASSERT_FALSE(removed.has_value()) << "removed while an entry stays in the other collection";
  EXPECT_EQ(removed.error().kind, ErrorKind::locked) << removed.error().message;
  EXPECT_EQ(held(*store, "dev-1"), (Held{{}, 1}));

  vigil::test::unlock_collection(kOlder, "older-password");
  EXPECT_EQ(held(*store, "dev-1"), Held{{"tok-old"}});
  ASSERT_TRUE(store->remove(kService, "dev-1"));
  EXPECT_EQ(held(*store, "dev-1"), Held{});
}

// An older desktop's "Default" keyring beside "login", and the default one, over files an earlier
// daemon wrote: a write goes there and replaces only the item there, while the item an earlier write
// left in "login" stays as it is. A read gives each item apart (the one of a locked collection as
// locked), and a removal that keeps the write's token takes the other item once its collection is
// unlocked, and is refused until then.
TEST_F(SecretServiceCold, AWriteGoesToTheDefaultCollectionAndEveryItemIsReadApart) {
  constexpr const char* kDefault = "/org/freedesktop/secrets/collection/Default";
  if (seeding()) {
    ASSERT_EQ(vigil::test::create_collection("Default", "default-password"), kDefault);
    vigil::test::make_default_collection(kDefault);
    vigil::test::store_vigil_entry_in(vigil::test::kLoginCollection, kService, "dev-1", "tok-a");
    ASSERT_TRUE(store->write(kService, "dev-1", "tok-b"));
    return;
  }
  EXPECT_EQ(held(*store, "dev-1"), (Held{{}, 2}));
  vigil::test::unlock_collection(kDefault, "default-password");
  EXPECT_EQ(held(*store, "dev-1"), (Held{{"tok-b"}, 1}));
  ASSERT_TRUE(store->write(kService, "dev-1", "tok-c"));
  EXPECT_EQ(held(*store, "dev-1"), (Held{{"tok-c"}, 1})) << "the write went elsewhere than the default";

  const KeepSecret keep_c = [](std::string_view secret) { return secret == "tok-c"; };
  const auto removed = store->remove(kService, "dev-1", UnlockPrompt::never, keep_c);
  ASSERT_FALSE(removed.has_value()) << "removed while an item stays locked";
  EXPECT_EQ(removed.error().kind, ErrorKind::locked) << removed.error().message;
  EXPECT_EQ(held(*store, "dev-1"), (Held{{"tok-c"}, 1}));

  vigil::test::unlock_collection(vigil::test::kLoginCollection, vigil::test::login_password());
  Held both = held(*store, "dev-1");
  std::sort(both.secrets.begin(), both.secrets.end());
  EXPECT_EQ(both, (Held{{"tok-a", "tok-c"}}));
  ASSERT_TRUE(store->remove(kService, "dev-1", UnlockPrompt::never, keep_c));
  EXPECT_EQ(held(*store, "dev-1"), Held{{"tok-c"}});
  ASSERT_TRUE(store->remove(kService, "dev-1"));
  EXPECT_EQ(held(*store, "dev-1"), Held{});
}

// A prompt the user leaves open holds the call until the program is asked to quit: then the call ends
// at once, as cancelled. After the quit no call prompts.
TEST_F(SecretServiceCold, AQuitEndsTheWaitOnAPromptLeftOpen) {
  using namespace std::chrono_literals;
  if (seeding()) {
    ASSERT_TRUE(store->write(kService, "dev-1", "tok-one"));
    return;
  }
  vigil::test::KeyringPrompter prompter(vigil::test::KeyringPrompter::Answer::never);
  const int quit = ::eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(quit, 0);
  // Read on a thread of its own, which a wait that never ends leaves behind rather than the test.
  const std::shared_ptr<CredentialStore> quitting = secret_service_store(quit);
  std::promise<Result<KeyringItems>> answer;
  auto reading = answer.get_future();
  std::thread([quitting, answer = std::move(answer)]() mutable {
    answer.set_value(quitting->read(kService, "dev-1", UnlockPrompt::allowed));
  }).detach();
  ASSERT_TRUE(prompter.wait_for_prompt(60s)) << "the keyring never prompted";
  const std::uint64_t one = 1;
  ASSERT_EQ(::write(quit, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  ASSERT_EQ(reading.wait_for(60s), std::future_status::ready) << "the quit didn't end the wait";
  const auto read = reading.get();
  ASSERT_FALSE(read.has_value()) << "read " << read->secrets.size() << " items";
  EXPECT_EQ(read.error().kind, ErrorKind::cancelled) << read.error().message;

  const auto removed = quitting->remove(kService, "dev-1", UnlockPrompt::allowed);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().kind, ErrorKind::cancelled);
  EXPECT_EQ(prompter.prompts(), 1);
  ::close(quit);
}

// A write to the default collection, locked since the keyring started, waits on the keyring's prompt to
// unlock it, which the user leaves open: the quit ends the write at once, as cancelled, and nothing is
// stored. A write after the quit came (a quit the program's main loop has heard since) is not made.
TEST_F(SecretServiceCold, AQuitEndsAWriteThatWaitsOnThePromptToUnlock) {
  using namespace std::chrono_literals;
  if (seeding()) return;  // the login collection, the default, locked from the next daemon's start
  vigil::test::KeyringPrompter prompter(vigil::test::KeyringPrompter::Answer::never);
  const int quit = ::eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(quit, 0);
  const std::shared_ptr<CredentialStore> quitting = secret_service_store(quit);
  std::promise<Status> answer;
  auto writing = answer.get_future();
  std::thread([quitting, answer = std::move(answer)]() mutable {
    answer.set_value(quitting->write(kService, "dev-1", "tok-one"));
  }).detach();
  ASSERT_TRUE(prompter.wait_for_prompt(60s)) << "the keyring never prompted";
  const std::uint64_t one = 1;
  ASSERT_EQ(::write(quit, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  ASSERT_EQ(writing.wait_for(60s), std::future_status::ready) << "the quit didn't end the wait";
  const Status written = writing.get();
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, ErrorKind::cancelled) << written.error().message;

  const Status later = quitting->write(kService, "dev-2", "tok-two");
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().kind, ErrorKind::cancelled) << later.error().message;
  EXPECT_EQ(prompter.prompts(), 1);
  vigil::test::unlock_collection(vigil::test::kLoginCollection, vigil::test::login_password());
  EXPECT_EQ(held(*store, "dev-1"), Held{});
  EXPECT_EQ(held(*store, "dev-2"), Held{});
  ::close(quit);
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
  EXPECT_EQ(held(store, "dev-1"), Held{{"tok"}});
}

// Beside "login", another collection that is the default: the stand-in keeps each collection's item
// apart, as the Secret Service does above, writing to the default one alone, reading every item (a
// locked collection's as locked), and removing all but the kept ones, refused while a locked one stays.
TEST(MemoryCredentialStore, KeepsTheItemsOfEachCollectionApart) {
  MemoryCredentialStore store;
  store.add_item("login", kService, "dev-1", "tok-a");
  store.add_collection("Default", true);
  ASSERT_TRUE(store.write(kService, "dev-1", "tok-b"));
  ASSERT_TRUE(store.write(kService, "dev-1", "tok-c"));
  EXPECT_EQ(store.peek_all(kService, "dev-1"), (Secrets{"tok-a", "tok-c"}));
  EXPECT_EQ(store.peek(kService, "dev-1"), "tok-c");
  EXPECT_EQ(held(store, "dev-1"), (Held{{"tok-a", "tok-c"}}));

  store.set_collection_locked("login", true);
  EXPECT_EQ(held(store, "dev-1"), (Held{{"tok-c"}, 1}));
  const KeepSecret keep_c = [](std::string_view secret) { return secret == "tok-c"; };
  const auto removed = store.remove(kService, "dev-1", UnlockPrompt::never, keep_c);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().kind, ErrorKind::locked);
  EXPECT_EQ(store.peek_all(kService, "dev-1"), (Secrets{"tok-a", "tok-c"}));

  store.set_collection_locked("login", false);
  ASSERT_TRUE(store.remove(kService, "dev-1", UnlockPrompt::never, keep_c));
  EXPECT_EQ(store.peek_all(kService, "dev-1"), Secrets{"tok-c"});
  EXPECT_EQ(store.prompts(), 0);
}

// Locked, the stand-in answers as the Secret Service does above; a call that may prompt (every write
// may) counts a prompt, which unlocks it only when told the user will.
TEST(MemoryCredentialStore, ActsLockedAsTheSecretServiceDoes) {
  MemoryCredentialStore store;
  ASSERT_TRUE(store.write(kService, "dev-1", "tok"));
  store.set_locked(true);
  for (const UnlockPrompt prompt : {UnlockPrompt::never, UnlockPrompt::allowed}) {
    EXPECT_EQ(held(store, "dev-1", prompt), (Held{{}, 1}));
    EXPECT_EQ(store.remove(kService, "dev-1", prompt).error().kind, ErrorKind::locked);
  }
  EXPECT_EQ(store.write(kService, "dev-1", "x").error().kind, ErrorKind::locked);
  EXPECT_EQ(held(store, "dev-2"), Held{});
  EXPECT_TRUE(store.remove(kService, "dev-2"));
  EXPECT_EQ(store.prompts(), 3) << "a read, a removal and a write that may prompt";
  EXPECT_EQ(store.peek(kService, "dev-1"), "tok");

  store.set_locked(true, true);
  EXPECT_EQ(held(store, "dev-1"), (Held{{}, 1})) << "no prompt, no unlock";
  EXPECT_EQ(held(store, "dev-1", UnlockPrompt::allowed), Held{{"tok"}});
  EXPECT_EQ(store.prompts(), 4);
  EXPECT_TRUE(store.remove(kService, "dev-1")) << "unlocked by then";
}

}  // namespace
}  // namespace vigil::platform
