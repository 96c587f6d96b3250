// The real program under a private X server: its window appears once the start has cleared what
// interrupted writes left, a second start hands over and ends with 0, and the running instance
// brings its window back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/program_fixture.hpp"
#include "app/sync/settings.hpp"
#include "support/private_display.hpp"

namespace vigil::app {
namespace {

using namespace std::chrono_literals;
using test::FileWatch;
using test::ProgramTest;

TEST_F(ProgramTest, StatusLineModeStartsNoWindowAndNeedsNoDisplay) {
  auto p = start({VIGIL_PROGRAM_PATH, "--claude-statusline", "/nonexistent.json"}, "");
  EXPECT_EQ(p->wait(30s), 0);
  EXPECT_FALSE(std::filesystem::exists(data_dir())) << "nothing of the desktop application ran";
}

TEST_F(ProgramTest, WindowOpensAndASecondStartHandsOverAndEnds) {
  vigil::test::PrivateDisplay display;
  use_closed_service();
  // Copies that writes killed before their rename left: one of Claude Code's settings (with the
  // user's secrets) and one of the hook's copy of them. Nothing of this start writes a file of
  // either name, so only the start's sweep takes them.
  const std::vector<std::filesystem::path> left_copies = {
      home_.path() / "home/.claude/settings.hld-4242-0badc0de.tmp",
      data_dir() / "claude-settings.backup.hld-4242-0badc0de.tmp"};
  for (const auto& copy : left_copies) vigil::test::write_file(copy, R"({"env": {"TOKEN": "secret"}})");
  auto first = start({VIGIL_PROGRAM_PATH}, display.name());

  ASSERT_EQ(find_visible_window(display.name()), 0) << "the main window did not appear";
  ASSERT_TRUE(first->running());
  for (const auto& copy : left_copies) EXPECT_FALSE(std::filesystem::exists(copy)) << copy;

  // Setup has run: the settings were saved and start at login registered once.
  const Settings saved = read_settings(data_dir());
  EXPECT_TRUE(saved.autostart_initialized);
  EXPECT_TRUE(
      std::filesystem::exists(home_.path() / "config" / "autostart" / "com.harborlume.vigil.desktop"));
  // The store was opened, and the user's data is theirs alone.
  namespace fs = std::filesystem;
  EXPECT_TRUE(fs::exists(data_dir() / "collector.sqlite"));
  EXPECT_EQ(fs::status(data_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
  for (const char* file : {"settings.json", "collector.sqlite"}) {
    EXPECT_EQ(fs::status(data_dir() / file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << file;
  }

  // Take the window off the screen, then start again: the second start ends with 0 at once and
  // the running instance brings its window back.
  ASSERT_EQ(xdotool_search({"--name", "^Harborlume Vigil$", "windowunmap", "--sync"}, display.name()), 0);
  auto second = start({VIGIL_PROGRAM_PATH, "--minimized"}, display.name());
  EXPECT_EQ(second->wait(60s), 0);
  EXPECT_EQ(find_visible_window(display.name()), 0) << "the window did not come back";
  EXPECT_TRUE(first->running()) << "the running instance must stay";

  first->terminate();
  EXPECT_TRUE(first->wait(30s).has_value());
}

TEST_F(ProgramTest, StartedMinimizedItStaysHiddenUntilASecondStart) {
  vigil::test::PrivateDisplay display;
  use_closed_service();
  // The second start can only hand over once the first is listening; until then it would
  // become the running instance itself. The socket appearing says the first is ready.
  FileWatch socket_created(runtime_dir(), "com.harborlume.vigil.sock");
  auto first = start({VIGIL_PROGRAM_PATH, "--minimized"}, display.name());
  ASSERT_TRUE(socket_created.wait(60s));
  auto second = start({VIGIL_PROGRAM_PATH}, display.name());
  EXPECT_EQ(second->wait(60s), 0);
  EXPECT_EQ(find_visible_window(display.name()), 0);
  first->terminate();
  EXPECT_TRUE(first->wait(30s).has_value());
}

}  // namespace
}  // namespace vigil::app
