/*
 * Tests how the tools' data folders are found: expand_home, env_value, tool_homes, discover_roots,
 * tool_root_table, roots_of and watch_roots. ScopedEnv changes the real process environment and
 * restores it when it goes out of scope, which discover_roots needs because it reads that
 * environment. env_of builds an injected lookup from a map, so tool_root_table can be tested
 * without touching the process. The ToolHomes fixture points HOME at a temporary folder and clears
 * XDG_CONFIG_HOME, so the defaults resolve inside it.
 */
#include "collector/roots.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "collector/store.hpp"
#include "support/temp_dir.hpp"

namespace vigil {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Paths = std::vector<fs::path>;

// Sets or clears environment variables for one test and puts the old values back afterwards.
class ScopedEnv {
 public:
  ScopedEnv& set(const char* name, std::optional<std::string> value) {
    // Only the first set of a name saves its value, so the restore brings back what was there
    // before the test, not an earlier set from the same test.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      // nullopt records that the variable was unset, so the destructor unsets it rather than
      // setting it empty.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
    return *this;
  }
  ~ScopedEnv() {
    // Each name is saved once, so the map's iteration order doesn't matter.
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

void mkdirs(const fs::path& p) {
  fs::create_directories(p);
}

EnvLookup env_of(std::map<std::string, std::string> vars) {
  // The map is moved into the lambda, so the lookup outlives the caller's map. Names that are
  // absent read as unset.
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ExpandHome, ExpandsOnlyALeadingTilde) {
  const fs::path home = "/home/u";
  EXPECT_EQ(expand_home("~", home), home);
  // Surrounding spaces are trimmed, and a backslash after the tilde works as a separator.
  EXPECT_EQ(expand_home("  ~/work ", home), home / "work");
  EXPECT_EQ(expand_home("~\\work", home), home / "work");
  // "~name" is joined under the given home, not resolved to another user's home.
  EXPECT_EQ(expand_home("~alice", home), home / "alice");
  // A tilde anywhere but first is left alone.
  EXPECT_EQ(expand_home("/srv/~x", home), fs::path("/srv/~x"));
}

TEST(EnvValue, BlankOrUnsetCountsAsUnsetButValuesStayUntrimmed) {
  ScopedEnv env;
  env.set("VIGIL_TEST_VAR", "  \t ");
  EXPECT_EQ(env_value("VIGIL_TEST_VAR"), std::nullopt);
  env.set("VIGIL_TEST_VAR", " /x ");
  EXPECT_EQ(env_value("VIGIL_TEST_VAR"), " /x ");
  env.set("VIGIL_TEST_VAR", "\xff");
  // A lone 0xFF byte counts as unset, as a blank value does.
  EXPECT_EQ(env_value("VIGIL_TEST_VAR"), std::nullopt);
  env.set("VIGIL_TEST_VAR", std::nullopt);
  EXPECT_EQ(env_value("VIGIL_TEST_VAR"), std::nullopt);
}

class ToolHomes : public ::testing::Test {
 protected:
  // dir_ is declared before env_, so env_ is destroyed first and restores HOME before the
  // temporary folder is removed.
  ToolHomes() { env_.set("HOME", dir_.path().string()).set("XDG_CONFIG_HOME", std::nullopt); }
  fs::path home() const { return dir_.path(); }

  TempDir dir_;
  ScopedEnv env_;
};

TEST_F(ToolHomes, ClaudeConfigDirIsAListAndReplacesTheDefaults) {
  mkdirs(home() / "a/projects");
  mkdirs(home() / "b/projects");
  mkdirs(home() / ".claude/projects");
  const auto b = (home() / "b").string();

  // The variable is a comma list: entries are trimmed, "~" is expanded and blank entries are
  // skipped.
  EXPECT_EQ(tool_homes(home(), " ~/a , ," + b, std::nullopt).claude_homes, (Paths{home() / "a", b}));
  // A list with only blank entries yields no homes and does not fall back to the defaults.
  EXPECT_TRUE(tool_homes(home(), " , ,", std::nullopt).claude_homes.empty());
  EXPECT_EQ(tool_homes(home(), std::nullopt, std::nullopt).claude_homes, (Paths{home() / ".claude"}));
}

TEST_F(ToolHomes, ClaudeDefaultsNeedAProjectsFolderAndCountALinkedFolderOnce) {
  mkdirs(home() / ".claude/projects");
  mkdirs(home() / ".config");
  // The config-folder candidate links to ~/.claude, and the same folder must be listed only once.
  fs::create_directory_symlink(home() / ".claude", home() / ".config/claude");
  mkdirs(home() / "xdg/claude");
  // projects is a file here, so this candidate fails the need for a projects folder.
  std::ofstream(home() / "xdg/claude/projects") << "not a folder";
  env_.set("XDG_CONFIG_HOME", (home() / "xdg").string());

  EXPECT_EQ(tool_homes(home(), std::nullopt, std::nullopt).claude_homes, (Paths{home() / ".claude"}));
}

TEST_F(ToolHomes, CodexHomeNamesOneFolderAndCursorUsesConfigAndDotFolder) {
  mkdirs(home() / ".codex");
  mkdirs(home() / "x,y");
  mkdirs(home() / ".config/Cursor");
  mkdirs(home() / ".cursor");

  // CODEX_HOME names one folder, so a comma in it is not a separator.
  const auto roots = tool_homes(home(), std::nullopt, (home() / "x,y").string());
  EXPECT_EQ(roots.codex_homes, (Paths{home() / "x,y"}));
  EXPECT_EQ(roots.cursor_dirs, (Paths{home() / ".config/Cursor", home() / ".cursor"}));
  // tool_homes fills only the three home lists, never the per-tool table.
  EXPECT_TRUE(roots.by_tool.empty());

  // A named folder that doesn't exist gives no home at all, not the default.
  EXPECT_TRUE(tool_homes(home(), std::nullopt, "~/missing").codex_homes.empty());
  EXPECT_EQ(tool_homes(home(), std::nullopt, std::nullopt).codex_homes, (Paths{home() / ".codex"}));
}

TEST_F(ToolHomes, DiscoveryReadsTheProfileTheConfigFolderAndTheEnvironment) {
  // Cleared first so the outer environment cannot leak roots into discover_roots.
  for (const char* v : {"CLAUDE_CONFIG_DIR", "CODEX_HOME", "XDG_DATA_HOME", "COPILOT_HOME", "GEMINI_CLI_HOME",
                        "QWEN_HOME", "OPENCODE_DB", "KILO_DATA_DIR"}) {
    env_.set(v, std::nullopt);
  }
  mkdirs(home() / ".claude/projects");
  mkdirs(home() / "cfg/Code/User/globalStorage/saoudrizwan.claude-dev/tasks");
  mkdirs(home() / "cfg/Cursor");
  mkdirs(home() / ".kiro");
  env_.set("XDG_CONFIG_HOME", (home() / "cfg").string()).set("CODEX_HOME", "~/cx");
  mkdirs(home() / "cx");

  const auto roots = discover_roots();
  EXPECT_EQ(roots.claude_homes, (Paths{home() / ".claude"}));
  EXPECT_EQ(roots.codex_homes, (Paths{home() / "cx"}));
  // With no ~/.cursor in this home, only the config-folder entry remains.
  EXPECT_EQ(roots.cursor_dirs, (Paths{home() / "cfg/Cursor"}));
  const std::map<Tool, Paths> expected = {
      {Tool::cline, {home() / "cfg/Code/User/globalStorage/saoudrizwan.claude-dev/tasks"}},
      {Tool::kiro, {home() / ".kiro"}},
  };
  EXPECT_EQ(roots.by_tool, expected);
}

// A folder that came to be after the start, at a name the environment gives (CODEX_HOME or
// CLAUDE_CONFIG_DIR naming a /tmp folder another user made after a reboot), or one that others may
// write, is no root of the user's: its sessions would be taken for the user's. The user's own, and
// root's, are kept.
TEST_F(ToolHomes, DiscoveryLeavesOutAFolderAnotherUserHasAHandIn) {
  // chown to another uid needs root, and under root the test's own user is uid 0.
  if (::geteuid() != 0) GTEST_SKIP() << "folders of other users need root to make";
  for (const char* v : {"XDG_DATA_HOME", "COPILOT_HOME", "QWEN_HOME", "OPENCODE_DB", "KILO_DATA_DIR"}) {
    env_.set(v, std::nullopt);
  }
  const struct {
    const char* what;
    uid_t owner;
    unsigned mode;
    bool kept;
  } cases[] = {
      {"another user's", 12345, 0755, false},
      {"open to others", 0, 0777, false},
      {"the user's own", 0, 0700, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path codex = home() / "codex";
    const fs::path gemini = home() / "gemini";
    const fs::path claude = home() / "claude";
    mkdirs(claude / "projects");
    // Only the leaf folders are chowned. For the second tool that is its tmp folder, while the
    // parents mkdirs made stay as they were.
    for (const auto& folder : {codex, gemini / ".gemini/tmp", claude}) {
      mkdirs(folder);
      ASSERT_EQ(::chown(folder.c_str(), c.owner, c.owner), 0);
      fs::permissions(folder, fs::perms(c.mode));
    }
    env_.set("CODEX_HOME", codex.string())
        .set("GEMINI_CLI_HOME", gemini.string())
        .set("CLAUDE_CONFIG_DIR", claude.string());
    const auto roots = discover_roots();
    EXPECT_EQ(roots.codex_homes, c.kept ? Paths{codex} : Paths{});
    EXPECT_EQ(roots.by_tool.contains(Tool::gemini_cli), c.kept);
    EXPECT_EQ(roots.claude_homes, c.kept ? Paths{claude} : Paths{});
    // Removed each round so the next case recreates the folders with its own owner and mode.
    fs::remove_all(codex);
    fs::remove_all(gemini);
    fs::remove_all(claude);
  }
}

// A home laid out the way the assistants keep their data on Linux.
TEST(ToolRootTable, FindsEachAssistantWhereItLivesOnLinux) {
  TempDir dir;
  const fs::path home = dir.path();
  const fs::path config = home / ".config";
  mkdirs(config / "Code/User/workspaceStorage");
  mkdirs(config / "Code - Insiders/User/globalStorage/emptyWindowChatSessions");
  // One of the three editor folders is absent from every table entry, so editor folders are
  // matched by name, not just by layout.
  mkdirs(config / "VSCodium/User/workspaceStorage");  // VSCodium has no Copilot chat
  mkdirs(config / "Code/User/globalStorage/saoudrizwan.claude-dev/tasks");
  mkdirs(config / "Cursor/User/globalStorage/rooveterinaryinc.roo-cline/tasks");
  mkdirs(config / "Windsurf/User/globalStorage/kilocode.kilo-code/tasks");
  mkdirs(home / ".copilot/session-state");
  mkdirs(home / ".gemini/tmp");
  mkdirs(home / ".local/share/opencode");
  mkdirs(home / ".local/share/kilo");
  mkdirs(home / ".local/share/amp/threads");
  mkdirs(home / ".codeium/windsurf");
  const auto opencode_db = dir.write("elsewhere/opencode.db", "");

  // The OPENCODE_DB file comes after the default data folder in the expected list.
  const auto table = tool_root_table(home, config, env_of({{"OPENCODE_DB", opencode_db.string()}}));
  const std::map<Tool, Paths> expected = {
      {Tool::copilot,
       {config / "Code/User/workspaceStorage",
        config / "Code - Insiders/User/globalStorage/emptyWindowChatSessions",
        home / ".copilot/session-state"}},
      {Tool::gemini_cli, {home / ".gemini/tmp"}},
      {Tool::opencode, {home / ".local/share/opencode", opencode_db}},
      {Tool::cline, {config / "Code/User/globalStorage/saoudrizwan.claude-dev/tasks"}},
      {Tool::roo_code, {config / "Cursor/User/globalStorage/rooveterinaryinc.roo-cline/tasks"}},
      {Tool::kilo_code,
       {config / "Windsurf/User/globalStorage/kilocode.kilo-code/tasks", home / ".local/share/kilo"}},
      {Tool::amp, {home / ".local/share/amp/threads"}},
      {Tool::windsurf, {home / ".codeium/windsurf"}},
  };
  EXPECT_EQ(table, expected);
}

TEST(ToolRootTable, OverridesAndMissingApplicationData) {
  TempDir dir;
  const fs::path home = dir.path();
  mkdirs(home / ".copilot/session-state");
  mkdirs(home / ".cline/data/tasks");
  mkdirs(home / "g/.gemini/tmp");
  mkdirs(home / "q/projects");
  mkdirs(home / "data/amp/threads");
  mkdirs(home / "data/opencode");
  mkdirs(home / ".local/share/amp/threads");  // moved away by XDG_DATA_HOME
  mkdirs(home / "kilo-data");
  const auto db = dir.write("only.db", "");

  // With no config folder, none of the editor-folder roots appear.
  const auto table = tool_root_table(home, std::nullopt,
                                     env_of({{"XDG_DATA_HOME", "~/data"},
                                             {"GEMINI_CLI_HOME", (home / "g").string()},
                                             {"QWEN_HOME", "~/q"},
                                             {"KILO_DATA_DIR", "~/kilo-data"},
                                             {"OPENCODE_DB", db.string()}}));
  const std::map<Tool, Paths> expected = {
      {Tool::copilot, {home / ".copilot/session-state"}}, {Tool::gemini_cli, {home / "g/.gemini/tmp"}},
      {Tool::qwen_code, {home / "q/projects"}},           {Tool::opencode, {home / "data/opencode", db}},
      {Tool::cline, {home / ".cline/data/tasks"}},        {Tool::kilo_code, {home / "kilo-data"}},
      {Tool::amp, {home / "data/amp/threads"}},
  };
  EXPECT_EQ(table, expected);

  ToolRoots roots;
  roots.by_tool = table;
  // roots_of gives an empty list for a tool that has no table entry.
  EXPECT_TRUE(roots_of(roots, Tool::roo_code).empty());
  EXPECT_EQ(roots_of(roots, Tool::cline).size(), 1u);
}

TEST(WatchRoots, ListsProjectsExistingCodexFoldersAndReadToolsOnly) {
  TempDir dir;
  mkdirs(dir / "codex/sessions");
  CollectorConfig config;
  config.data_dir = dir / "data";
  config.roots = ToolRoots{};
  config.roots->claude_homes = {dir / "claude"};
  config.roots->codex_homes = {dir / "codex"};
  config.roots->by_tool = {
      {Tool::amp, {dir / "amp"}}, {Tool::windsurf, {dir / "ws"}}, {Tool::kiro, {dir / "kiro"}}};
  // watch_roots takes the opened store, so the test opens one on its config first.
  auto c = open_store(config);
  ASSERT_TRUE(c) << c.error().message;

  // The claude projects folder and the amp folder are listed though neither was created, codex's
  // sessions folder is listed because it exists, and the windsurf and kiro roots are left out.
  EXPECT_EQ(watch_roots(*c), (Paths{dir / "claude/projects", dir / "codex/sessions", dir / "amp"}));
}

}  // namespace
}  // namespace vigil
