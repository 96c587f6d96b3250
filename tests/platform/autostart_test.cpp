#include "platform/autostart.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/child_process.hpp"

namespace vigil::platform {
namespace {

// Points $XDG_CONFIG_HOME at a temporary folder for one test.
class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("XDG_CONFIG_HOME")) saved_ = v;
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  test::TempDir config_;
  std::optional<std::string> saved_;
};

TEST(AutostartEntry, ExecLineQuotesEveryArgumentAsTheDesktopEntryFormatRequires) {
  AutostartEntry e{"com.example.app", "Example", "/opt/My Apps/a\"b$c`d\\e%f/vigil", {"--minimized"}};
  const std::string text = render_autostart_entry(e);
  // Exec quoting escapes " ` $ \ and doubles %, then the key-file level doubles the backslashes.
  EXPECT_NE(text.find("Exec=\"/opt/My Apps/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f/vigil\" \"--minimized\"\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n"));
  EXPECT_NE(text.find("Name=Example\n"), std::string::npos);
}

TEST_F(AutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
  const std::string id = "com.example.app";
  EXPECT_FALSE(autostart_enabled(id));
  ASSERT_TRUE(enable_autostart({id, "Example", "/usr/bin/example", {"--minimized"}}));
  const auto path = config_.path() / "autostart" / (id + ".desktop");
  ASSERT_TRUE(std::filesystem::exists(path));
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Exec=\"/usr/bin/example\" \"--minimized\""), std::string::npos);
  EXPECT_TRUE(autostart_enabled(id));
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));

  ASSERT_TRUE(disable_autostart(id));
  EXPECT_FALSE(autostart_enabled(id));
  EXPECT_TRUE(disable_autostart(id)) << "removing a missing entry is success";
}

}  // namespace
}  // namespace vigil::platform
