// One full sign-in and sign-out against the session's real Secret Service (run by the ctest entry
// signin_keyring, inside a D-Bus session of its own with a fresh GNOME Keyring).
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app/sync/account_commands.hpp"
#include "app/sync/sign_in.hpp"
#include "platform/credentials.hpp"
#include "signin/account_fixture.hpp"

namespace vigil::app::test {
namespace {

class SignInKeyring : public AccountTest {
 protected:
  SignInKeyring() : AccountTest(false) {}
};

TEST_F(SignInKeyring, KeepsTheTokenOnlyWhileSignedIn) {
  if (std::getenv("VIGIL_KEYRING_TEST") == nullptr) GTEST_SKIP() << "runs as the ctest entry signin_keyring";
  std::shared_ptr<platform::CredentialStore> keyring = platform::secret_service_store();
  auto engine = std::make_shared<Engine>(EngineParts{h.dir.path(), h.engine->app, h.engine->collector,
                                                     h.engine->loop, keyring, service_settings(service),
                                                     std::nullopt, service_client(service)});
  Browser browser(service.ca_pem());
  SignInDeps deps{.open_browser = opener([&](const std::string& url) { return browser.open(url); }),
                  .host_name = [] { return std::optional<std::string>("keyring-host"); },
                  .os_version = [] { return std::optional<std::string>(); },
                  .wait = kSignInWait};
  const auto done = h.run(sign_in(*engine, deps));
  browser.join();
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(keyring->read(kService, "device-1").value(), "device-token-1");

  EXPECT_EQ(h.run(logout(*engine)), Json(nullptr));
  EXPECT_EQ(keyring->read(kService, "device-1").value(), std::nullopt);
  EXPECT_EQ(test::token_of(*engine), std::nullopt);
}

}  // namespace
}  // namespace vigil::app::test
