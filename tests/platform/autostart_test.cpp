/*
 * Tests the desktop autostart entry: the text render_autostart_entry writes, enable_autostart and
 * disable_autostart creating and removing <id>.desktop under $XDG_CONFIG_HOME/autostart, and
 * autostart_enabled reading the file back, where Hidden=true in the [Desktop Entry] group means
 * off. The fixture points XDG_CONFIG_HOME at a temporary folder for each test and puts the earlier
 * value back afterwards.
 */
#include "platform/autostart.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace vigil::platform {
namespace {

// Points $XDG_CONFIG_HOME at a temporary folder for one test.
class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The earlier value is kept so that TearDown can restore it, or unset the variable when none
    // was set.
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

// A plain TEST: it only renders text and writes no file, so it needs no fixture.
TEST(AutostartEntry, ExecLineQuotesEveryArgumentAsTheDesktopEntryFormatRequires) {
  AutostartEntry e{
      "com.example.app", "Example", "/opt/My Apps/a\"b$c`d\\e%f/vigil", {"--minimized"}, std::nullopt};
  // A single backslash in the path becomes four in the text (two after Exec quoting, then each
  // doubled again), and a quote becomes two backslashes and the quote.
  const std::string text = render_autostart_entry(e);
  // Exec quoting escapes " ` $ \ and doubles %, then the key-file level doubles the backslashes.
  EXPECT_NE(text.find("Exec=\"/opt/My Apps/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f/vigil\" \"--minimized\"\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n"));
  EXPECT_NE(text.find("Name=Example\n"), std::string::npos);
  EXPECT_EQ(text.find("Icon="), std::string::npos) << "no icon unless one is given";
  e.icon = "/home/u/.config/app/icon.png";
  EXPECT_NE(render_autostart_entry(e).find("Icon=/home/u/.config/app/icon.png\n"), std::string::npos);
}

TEST_F(AutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
  const std::string id = "com.example.app";
  EXPECT_FALSE(autostart_enabled(id));
  ASSERT_TRUE(enable_autostart({id, "Example", "/usr/bin/example", {"--minimized"}, std::nullopt}));
  const auto path = config_.path() / "autostart" / (id + ".desktop");
  ASSERT_TRUE(std::filesystem::exists(path));
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Exec=\"/usr/bin/example\" \"--minimized\""), std::string::npos);
  EXPECT_TRUE(autostart_enabled(id));
  // Once enable returns, no .tmp file is left beside the entry.
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));

  ASSERT_TRUE(disable_autostart(id));
  EXPECT_FALSE(autostart_enabled(id));
  // Disabling is repeatable: the second call finds no file and still succeeds.
  EXPECT_TRUE(disable_autostart(id)) << "removing a missing entry is success";
}

// A desktop's settings may switch the entry off by marking it hidden rather than deleting it.
TEST_F(AutostartTest, AHiddenEntryCountsAsOff) {
  const std::string id = "com.example.app";
  const auto path = config_.path() / "autostart" / (id + ".desktop");
  const struct {
    const char* text;
    bool on;
  } cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=x\n", true},
      {"[Desktop Entry]\nType=Application\nHidden=true\n", false},
      {"[Desktop Entry]\nHidden = true \n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\nX-Hidden=true\n", true},
      {"[Desktop Entry]\nName=x\n[Other Group]\nHidden=true\n", true},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same file, so every check reads only that case's text.
    test::write_file(path, c.text);
    EXPECT_EQ(autostart_enabled(id), c.on) << c.text;
  }
}

}  // namespace
}  // namespace vigil::platform
