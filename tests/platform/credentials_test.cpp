// The keyring behind the sign-in token: the real Secret Service (run by the ctest entry
// "platform_keyring" under its own D-Bus session with an unlocked GNOME Keyring), what happens
// when none can be reached, and the stand-in the application tests use.
#include "platform/credentials.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace vigil::platform {
namespace {

constexpr const char* kService = "com.harborlume.vigil.test";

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

TEST(SecretService, KeepsOneSecretPerServiceAndAccount) {
  if (std::getenv("VIGIL_KEYRING_TEST") == nullptr)
    GTEST_SKIP() << "runs as the ctest entry platform_keyring";
  auto store = secret_service_store();
  expect_round_trip(*store);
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
  ASSERT_TRUE(store.write(kService, "dev-1", "tok"));
  store.set_unreachable(true);
  EXPECT_FALSE(store.read(kService, "dev-1").has_value());
  EXPECT_FALSE(store.write(kService, "dev-1", "x").has_value());
  store.set_unreachable(false);
  EXPECT_EQ(store.read(kService, "dev-1").value(), "tok");
}

}  // namespace
}  // namespace vigil::platform
