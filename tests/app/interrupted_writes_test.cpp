// What writes cut off before their rename left, cleared at the start from every folder that Vigil
// and its status-line hook write into, as the start's environment names them.
#include "app/shell/interrupted_writes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vigil::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLeftCopy = "settings.hld-4242-0badc0de.tmp";

TEST(InterruptedWrites, AStartClearsVigilsFoldersAndClaudeCodesOfLeftCopies) {
  struct Case {
    const char* name;
    std::string claude_config_dir;  // relative to the test's folder; empty: unset
    std::vector<std::string> cleared;
    std::vector<std::string> untouched;
  };
  const Case cases[] = {
      {"Claude Code's folders by default",
       "",
       {"config/com.harborlume.vigil", "config/com.harborlume.vigil/tray", "run/com.harborlume.vigil-tray",
        "config/autostart", "home/.claude", "config/claude", "home/.config/claude", "dotfiles"},
       {"home", "home/.claude/projects", "custom"}},
      {"the folders CLAUDE_CONFIG_DIR names",
       "custom",
       {"config/com.harborlume.vigil", "custom"},
       {"home/.claude", "config/claude", "dotfiles"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir place;
    const fs::path& p = place.path();
    const test::ScopedEnv env(
        {{"HOME", (p / "home").string()},
         {"XDG_CONFIG_HOME", (p / "config").string()},
         {"XDG_RUNTIME_DIR", (p / "run").string()},
         {"CLAUDE_CONFIG_DIR", c.claude_config_dir.empty() ? "" : (p / "custom").string()}});
    // The user keeps Claude Code's settings in a folder of their dotfiles.
    place.write("dotfiles/claude-settings.json", "{}");
    fs::create_directories(p / "home/.claude");
    fs::create_symlink(p / "dotfiles/claude-settings.json", p / "home/.claude/settings.json");
    for (const auto& folder : c.cleared) place.write(folder + "/" + kLeftCopy, "{\"token\": \"secret\"}");
    for (const auto& folder : c.untouched) place.write(folder + "/" + kLeftCopy, "{\"token\": \"secret\"}");

    remove_interrupted_writes(p / "config/com.harborlume.vigil");

    for (const auto& folder : c.cleared) EXPECT_FALSE(fs::exists(p / folder / kLeftCopy)) << folder;
    for (const auto& folder : c.untouched) EXPECT_TRUE(fs::exists(p / folder / kLeftCopy)) << folder;
    EXPECT_TRUE(fs::is_symlink(p / "home/.claude/settings.json"));
  }
}

}  // namespace
}  // namespace vigil::app
