// A start as root with another user's home (sudo -E keeps HOME and XDG_RUNTIME_DIR), or with
// another of their folders that a run writes into: the desktop program stops before it writes
// anything, with a sentence that says so and to start it as that user without sudo; Claude Code's
// hook changes nothing; the status-line mode still prints its own line but writes nothing into that
// home, and runs no command from the user's hook file. Root with its own home goes on as before, and a
// rewrite of Claude Code's settings keeps their owner and group. Giving folders to another user needs root
// (the machine and CI run as root), so these tests are skipped without it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/local/claude_hook.hpp"
#include "app/local/claude_hook_files.hpp"
#include "app/program_fixture.hpp"
#include "app/start_places_support.hpp"
#include "platform/file_replace.hpp"
#include "platform/process.hpp"
#include "platform/run_places.hpp"
#include "support/child_process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vigil::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::expect_hook_refused;
using test::give_all;
using test::listing;
using test::Reading;
using test::ScopedWorkingFolder;

constexpr uid_t kUser = 12345;
constexpr gid_t kGroup = 23456;

const std::string kStatus =
    R"({"model":{"display_name":"M"},"rate_limits":{"five_hour":{"used_percentage":12}}})";

class RootStart : public test::ProgramTest {
 protected:
  void SetUp() override {
    if (!platform::runs_as_all_powerful_root())
      GTEST_SKIP() << "a start as root, and giving folders to another user, need root";
  }

  // A home of the user's as their own start leaves it, and their runtime folder; both theirs.
  void make_users_home(bool with_config) {
    fs::permissions(place_.path(), fs::perms(0755));
    place_.write("home/.claude/projects/p/s.jsonl", "");
    place_.write("home/.claude/settings.json", R"({"theme": "dark"})"
                                               "\n");
    ::chmod(home().c_str(), 0750);
    ::chmod((home() / ".claude/settings.json").c_str(), 0640);
    if (with_config) {
      place_.write("home/.config/other-program/config", "mine");
      place_.write("home/.config/com.harborlume.vigil/settings.json", "{}");
      place_.write("home/.config/com.harborlume.vigil/claude-statusline.json",
                   R"({"previous":{"type":"command","command":"echo their own line"}})");
    }
    fs::create_directories(runtime());
    ::chmod(runtime().c_str(), 0700);
    give_all(home(), kUser, kGroup);
    give_all(runtime(), kUser, kGroup);
    // Copies that a write as root, cut off before its rename, left there: root's, so a start that
    // cleared such copies before its refusal would take them.
    place_.write("home/.claude/settings.hld-4242-0badc0de.tmp", "{}");
    if (with_config) place_.write("home/.config/com.harborlume.vigil/settings.hld-4242-0badc0de.tmp", "{}");
  }
  fs::path home() const { return place_.path() / "home"; }
  fs::path runtime() const { return place_.path() / "run"; }
  fs::path hook_file() const { return home() / ".config/com.harborlume.vigil/claude-statusline.json"; }

  // sudo -E: root, with the user's HOME and XDG_RUNTIME_DIR.
  void as_sudo_e() {
    extra_env_["HOME"] = home().string();
    extra_env_["XDG_CONFIG_HOME"] = "";
    extra_env_["XDG_RUNTIME_DIR"] = runtime().string();
  }

  // Root's own home, where root's Claude Code has been used and Vigil has its data folder.
  fs::path root_home() const { return roots_.path() / "root-home"; }
  fs::path root_data_dir() const { return root_home() / ".config/com.harborlume.vigil"; }
  void make_root_home() {
    fs::remove_all(root_home());
    roots_.write("root-home/.claude/projects/p/s.jsonl", "");
    roots_.write("root-home/.claude/settings.json", "{}\n");
    fs::create_directories(root_data_dir());
  }
  // Root's own variables (sudo without -E) with `changed` on top: set for the program's starts
  // (where an empty value unsets one), and answered for this process's ScopedEnv.
  std::vector<std::pair<std::string, std::string>> as_root(
      const std::vector<std::pair<std::string, std::string>>& changed = {}) {
    std::vector<std::pair<std::string, std::string>> vars{
        {"HOME", root_home().string()}, {"XDG_CONFIG_HOME", ""}, {"XDG_RUNTIME_DIR", ""},
        {"CLAUDE_CONFIG_DIR", ""},      {"XDG_CACHE_HOME", ""},  {"XDG_DATA_HOME", ""},
        {"XDG_STATE_HOME", ""}};
    for (const auto& [name, value] : changed) {
      std::find_if(vars.begin(), vars.end(), [&](const auto& v) { return v.first == name; })->second = value;
    }
    extra_env_ = {vars.begin(), vars.end()};
    return vars;
  }

  std::pair<int, std::string> run_desktop(const std::optional<fs::path>& working_folder = std::nullopt) {
    // No display: were the start to go on, it would end at the toolkit, having written its files.
    return run_to_end({VIGIL_PROGRAM_PATH, "--minimized"}, "", working_folder);
  }

  platform::ProcessResult run_status_line(const fs::path& hook,
                                          const std::optional<fs::path>& working_folder = std::nullopt) {
    if (working_folder) {
      return platform::run_process(
          {.program = "/usr/bin/env",
           .args = {"-C", working_folder->string(), VIGIL_PROGRAM_PATH, "--claude-statusline", hook.string()},
           .env = env(""),
           .timeout = 20s,
           .input = kStatus});
    }
    return platform::run_process({.program = VIGIL_PROGRAM_PATH,
                                  .args = {"--claude-statusline", hook.string()},
                                  .env = env(""),
                                  .timeout = 20s,
                                  .input = kStatus});
  }

  // Root's desktop start, the hook's commands (with `vars` as this process's environment) and the
  // status-line mode, for root's own data folder: each stopped by a sentence with `says` in it, and
  // nothing changed in the user's tree or root's. Answers what the desktop start printed.
  std::string expect_everything_refused(const std::string& says,
                                        const std::vector<std::pair<std::string, std::string>>& vars,
                                        Reading reading = Reading::not_written) {
    const auto users = listing(place_.path());
    const auto roots = listing(roots_.path());
    const auto [code, output] = run_desktop();
    EXPECT_EQ(code, 1);
    EXPECT_NE(output.find(says), std::string::npos) << output;
    {
      const vigil::test::ScopedEnv env(vars);
      expect_hook_refused(root_data_dir(), says);
    }
    EXPECT_TRUE(run_status_line(root_data_dir() / local::kHookFileName).succeeded());
    expect_only_reading(users, roots, root_data_dir() / local::kRateLimitsFileName, reading);
    return output;
  }

  // Nothing changed in the user's tree or root's but, as `reading` says, the status-line mode's
  // reading `written` in root's (taken away again).
  void expect_only_reading(const std::vector<std::string>& users, const std::vector<std::string>& roots,
                           const fs::path& written, Reading reading) {
    EXPECT_EQ(fs::is_regular_file(fs::symlink_status(written)), reading == Reading::written);
    EXPECT_EQ(listing(place_.path()), users);
    EXPECT_EQ(test::without_reading(listing(roots_.path()), roots, roots_.path(), written), roots);
    test::take_back_reading(roots, roots_.path(), written);
  }

  vigil::test::TempDir place_;
  vigil::test::TempDir roots_;
};

TEST_F(RootStart, WithAnotherUsersHomeTheProgramStopsAndChangesNothingThere) {
  for (const bool with_config : {false, true}) {
    SCOPED_TRACE(with_config ? "a home Vigil ran in before" : "a home without ~/.config");
    fs::remove_all(home());
    fs::remove_all(runtime());
    make_users_home(with_config);
    as_sudo_e();
    const auto before = listing(place_.path());

    const auto [code, output] = run_desktop();
    EXPECT_NE(code, 0);
    EXPECT_NE(output.find("Harborlume Vigil was started as root with the home folder " + home().string() +
                          ", which belongs to uid 12345. Whatever it wrote there would be root's, and uid "
                          "12345's own programs could no longer use it, so it changed nothing. Start Vigil "
                          "as that user (uid 12345), without sudo."),
              std::string::npos)
        << output;
    EXPECT_EQ(listing(place_.path()), before);

    // The status-line mode, which Claude Code runs: Vigil's own line, as root runs no command from
    // a file of the user's, and nothing written.
    const auto line = run_status_line(hook_file());
    EXPECT_TRUE(line.succeeded());
    EXPECT_EQ(line.output, "M · 5h 12%");
    EXPECT_EQ(listing(place_.path()), before);
  }
}

// su keeps the XDG_RUNTIME_DIR of the account it came from; sudo may keep XDG_CONFIG_HOME, the
// other base folders the libraries under the window write (XDG_CACHE_HOME, ...), and
// CLAUDE_CONFIG_DIR (whose settings the hook would rewrite, pointing the user's status line into
// root's own folder). Any such folder of another user's stops the start as the home folder does;
// the status-line mode, which Claude Code started so runs with the user's hook file, prints Vigil's
// own line (root runs no command from a file of the user's) and writes nothing there either, nor
// does it given that file without any of them (sudo without -E).
TEST_F(RootStart, AnotherUsersRuntimeConfigOrClaudeCodeFolderOrHookFileIsTheirsToo) {
  make_users_home(true);
  const auto before = listing(place_.path());
  vigil::test::TempDir roots;
  const struct {
    const char* what;
    std::string variable;
    fs::path value;
    std::string says;
  } cases[] = {
      {"su", "XDG_RUNTIME_DIR", runtime(),
       "with the runtime folder " + runtime().string() + " (XDG_RUNTIME_DIR), which belongs to uid 12345."},
      {"sudo keeping XDG_CONFIG_HOME", "XDG_CONFIG_HOME", home() / ".config",
       "with the configuration folder " + (home() / ".config").string() +
           " (XDG_CONFIG_HOME), which belongs to uid 12345."},
      {"sudo keeping CLAUDE_CONFIG_DIR", "CLAUDE_CONFIG_DIR", home() / ".claude",
       "with the Claude Code folder " + (home() / ".claude").string() +
           " (CLAUDE_CONFIG_DIR), which belongs to uid 12345."},
      // Where the libraries under the window write: the GL stack's shader cache, GTK's recent
      // files, ...
      {"sudo keeping XDG_CACHE_HOME", "XDG_CACHE_HOME", home() / ".cache",
       "with the cache folder " + (home() / ".cache").string() +
           " (XDG_CACHE_HOME), which belongs to uid 12345."},
      {"sudo keeping XDG_DATA_HOME", "XDG_DATA_HOME", home() / ".local/share",
       "with the shared data folder " + (home() / ".local/share").string() +
           " (XDG_DATA_HOME), which belongs to uid 12345."},
      {"sudo keeping XDG_STATE_HOME", "XDG_STATE_HOME", home() / ".local/state",
       "with the state folder " + (home() / ".local/state").string() +
           " (XDG_STATE_HOME), which belongs to uid 12345."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    extra_env_ = {{"HOME", (roots.path() / "root-home").string()},
                  {"XDG_CONFIG_HOME", ""},
                  {"XDG_RUNTIME_DIR", ""},
                  {"CLAUDE_CONFIG_DIR", ""}};
    extra_env_[c.variable] = c.value.string();
    const auto [code, output] = run_desktop();
    EXPECT_NE(code, 0);
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
    EXPECT_EQ(listing(place_.path()), before);
    const auto line = run_status_line(hook_file());
    EXPECT_TRUE(line.succeeded());
    EXPECT_EQ(line.output, "M · 5h 12%");
    EXPECT_EQ(listing(place_.path()), before);
  }
  extra_env_ = {{"HOME", (roots.path() / "root-home").string()},
                {"XDG_CONFIG_HOME", ""},
                {"XDG_RUNTIME_DIR", ""},
                {"CLAUDE_CONFIG_DIR", ""}};
  const auto line = run_status_line(hook_file());
  EXPECT_TRUE(line.succeeded());
  EXPECT_EQ(line.output, "M · 5h 12%");
  EXPECT_EQ(listing(place_.path()), before);
  EXPECT_TRUE(fs::is_empty(roots.path())) << "nothing of root's own made either";
}

// Root with a home of its own: the status-line mode stores its reading as before, also when root's
// Claude Code settings are a link through a sticky folder of root's (as /tmp) to a file not made
// yet, and the rule finds nothing (the desktop's own start as root is what the other program tests
// run).
TEST_F(RootStart, RootWithItsOwnHomeGoesOnAsBefore) {
  const auto hook = place_.path() / "config/com.harborlume.vigil/claude-statusline.json";
  fs::create_directories(place_.path() / "sticky");
  fs::permissions(place_.path() / "sticky", fs::perms(01777));
  fs::create_directories(place_.path() / ".claude/projects");
  fs::create_symlink("../sticky/settings.json", place_.path() / ".claude/settings.json");
  extra_env_ = {{"HOME", place_.path().string()},
                {"XDG_CONFIG_HOME", (place_.path() / "config").string()},
                {"XDG_RUNTIME_DIR", ""},
                {"CLAUDE_CONFIG_DIR", ""}};
  const auto line = run_status_line(hook);
  EXPECT_TRUE(line.succeeded());
  EXPECT_EQ(line.output, "M · 5h 12%");
  EXPECT_TRUE(fs::exists(hook.parent_path() / local::kRateLimitsFileName));
  EXPECT_FALSE(platform::refused_place(
      true, {{place_.path(), "home folder"}, {place_.path() / "config", "configuration folder"}}));
  make_users_home(false);
  // Root without the power to write into any folder is bound by their modes like any user, and
  // like any user, takes nothing of another user's as its own.
  const auto bound = platform::refused_place(false, {{home(), "home folder"}, {runtime(), "runtime folder"}});
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->why, platform::RefusedPlace::Why::others_hand);
  EXPECT_EQ(bound->at_fault, home());
  const auto found = platform::refused_place(true, {{home() / "missing/below", "home folder"}});
  ASSERT_TRUE(found) << "a missing home is judged by the nearest folder of it that exists";
  EXPECT_EQ(found->owner, kUser);
}

// Where one write lands, as the system finds it: a name that is a link leads to where its chain
// ends (relative links from their own folder, through folders of anyone's, dangling or not), which
// is judged by itself when it exists, else by its nearest folder.
TEST_F(RootStart, AWriteIsJudgedWhereItLands) {
  make_users_home(false);
  const auto at = [&](const fs::path& rel) { return place_.path() / rel; };
  fs::create_directories(at("sticky"));
  fs::permissions(at("sticky"), fs::perms(01777));
  place_.write("roots/own.json", "{}");
  place_.write("roots/users.json", "{}");
  ASSERT_EQ(::chown(at("roots/users.json").c_str(), kUser, kGroup), 0);
  const auto users_file = home() / ".claude/settings.json";
  const std::pair<const char*, fs::path> links[] = {
      {"roots/to-users", users_file},
      {"roots/chain", "../sticky/hop"},
      {"sticky/hop", "../home/.claude/settings.json"},
      {"roots/dangling", "../sticky/missing.json"},
      {"roots/back", "../sticky/hop-back"},
      {"sticky/hop-back", "../roots/own.json"},
      {"roots/into-users", home() / ".claude/new.json"},
      {"roots/users-folder", home() / ".claude"},
      {"roots/loop", "loop"},
      {"roots/to-planted", "../sticky/planted"},
      {"sticky/planted", users_file},
  };
  for (const auto& [name, target] : links) fs::create_symlink(target, at(name));
  // The user's own link in root's sticky folder, at a name root's link leads to.
  ASSERT_EQ(::lchown(at("sticky/planted").c_str(), kUser, kGroup), 0);

  const struct {
    const char* what;
    const char* name;
    bool folder;
    fs::path end;  // where the write lands, judged the user's; empty: accepted
  } cases[] = {
      {"root's own file", "roots/own.json", false, {}},
      {"a link to the user's file", "roots/to-users", false, users_file},
      {"a relative chain through a sticky folder to the user's file", "roots/chain", false, users_file},
      {"a dangling link into a sticky folder of root's", "roots/dangling", false, {}},
      {"a relative chain through a sticky folder back to root's file", "roots/back", false, {}},
      {"a dangling link into the user's folder", "roots/into-users", false, home() / ".claude/new.json"},
      {"a folder that is a link to the user's", "roots/users-folder", true, home() / ".claude"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto found = platform::refused_place(true, {{at(c.name), "file", "", c.folder}});
    if (c.end.empty()) {
      EXPECT_FALSE(found) << found->path;
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->why, platform::RefusedPlace::Why::others_folder);
    EXPECT_EQ(found->path, at(c.name));
    EXPECT_EQ(found->link_end, c.end);
    EXPECT_EQ(found->owner, kUser);
  }
  // A file of the user's in root's folder would be replaced where it is, keeping its owner; but what
  // it holds is the user's to decide (a command Claude Code's settings name, that root would run).
  const auto users = platform::refused_place(true, {{at("roots/users.json"), "file", "", false}});
  ASSERT_TRUE(users);
  EXPECT_EQ(users->why, platform::RefusedPlace::Why::others_hand);
  EXPECT_EQ(users->at_fault, at("roots/users.json"));
  EXPECT_EQ(users->owner, kUser);
  // A link to itself: where SQLite, which follows longer chains than the system, would write for
  // root can't be known.
  const auto loop = platform::refused_place(true, {{at("roots/loop"), "file", "", false}});
  ASSERT_TRUE(loop);
  EXPECT_EQ(loop->why, platform::RefusedPlace::Why::unresolvable);
  EXPECT_EQ(loop->unresolved, at("roots/loop").string() + ": Too many levels of symbolic links");
  // A chain on through a link the user made in root's sticky folder: whatever is opened by name
  // goes where the user chose, so the place is the user's, and names their link.
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "as a folder" : "as a file");
    const auto found = platform::refused_place(true, {{at("roots/to-planted"), "file", "", folder}});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->why, platform::RefusedPlace::Why::others_link);
    EXPECT_EQ(found->owner, kUser);
    ASSERT_TRUE(found->through);
    EXPECT_EQ(found->through->link, at("sticky/planted"));
    EXPECT_EQ(found->through->folder, at("sticky"));
  }
  EXPECT_FALSE(platform::write_target(at("roots/to-planted"))) << "the write itself refuses that chain";
}

// Root's places go through a link that the user made in a sticky folder anyone may write to (as
// /tmp), leading into the user's folders: root's HOME, XDG_RUNTIME_DIR or CLAUDE_CONFIG_DIR names
// the link, or root's own data folder is a link to it. The system follows such a link among a
// path's folders whoever made it, so the folders, the store and the lock would land in the user's
// folders, root's. The desktop start stops and names the link and its maker, the hook's commands
// say the same, the status-line mode prints its line, and nothing is written or made anywhere but
// the mode's reading in root's own data folder, where that is off the link.
TEST_F(RootStart, APlaceThroughALinkAnotherUserMadeInASharedFolderStopsTheStart) {
  make_users_home(true);
  make_root_home();
  const fs::path sticky = roots_.path() / "sticky";
  fs::create_directories(sticky);
  fs::permissions(sticky, fs::perms(01777));
  const fs::path data = ".config/com.harborlume.vigil";
  const struct {
    const char* variable;  // empty: root's own data folder is a link to the planted one
    fs::path leads_to;     // the user's
    const char* role;
    const char* named;  // how the sentence says the variable named it
  } cases[] = {
      {"HOME", home(), "home folder", ""},
      {"XDG_RUNTIME_DIR", runtime(), "runtime folder", " (XDG_RUNTIME_DIR)"},
      {"CLAUDE_CONFIG_DIR", home() / ".claude", "Claude Code folder", " (CLAUDE_CONFIG_DIR)"},
      {"", home() / data, "data folder", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    make_root_home();
    const fs::path planted = sticky / "planted";
    fs::remove(planted);
    fs::create_symlink(c.leads_to, planted);
    ASSERT_EQ(::lchown(planted.c_str(), kUser, kGroup), 0);
    fs::path place = planted;
    if (std::string_view(c.variable).empty()) {
      fs::remove_all(root_data_dir());
      fs::create_symlink(planted, root_data_dir());
      place = root_data_dir();
    }
    const auto vars =
        as_root(std::string_view(c.variable).empty()
                    ? std::vector<std::pair<std::string, std::string>>{}
                    : std::vector<std::pair<std::string, std::string>>{{c.variable, planted.string()}});
    const std::string says = "Harborlume Vigil was started as root with the " + std::string(c.role) + " " +
                             place.string() + c.named + ", which goes through " + planted.string() +
                             ", a symbolic link that uid 12345 made in " + sticky.string() +
                             ", a sticky folder anyone may write to. ";

    // The mode's own hook file and reading lie off the link but for the data folder's.
    const std::string output = expect_everything_refused(
        says, vars, std::string_view(c.variable).empty() ? Reading::not_written : Reading::written);
    // The link's maker is not whose folder it leads to: the sentence doesn't send root to them.
    EXPECT_NE(
        output.find("so it changed nothing. Start Vigil with a " + std::string(c.role) +
                    " whose path follows no link but root's own, or as the user whose folder you meant it to "
                    "be, without sudo."),
        std::string::npos)
        << output;
    EXPECT_EQ(output.find("uid 12345), without sudo"), std::string::npos) << output;
  }
}

// Root with a home of its own where a name it or the libraries under its window write is a link to
// something of the user's (one way of sharing Claude Code's settings, or Vigil's, with root): the
// write would land at the link's end. The desktop start stops and names the link and its end, the hook's
// commands change nothing and say the same, and the status-line mode prints its line, writing its
// reading in root's data folder only where that is off the link.
TEST_F(RootStart, ALinkInRootsOwnHomeToSomethingOfTheUsersIsTheirsToo) {
  make_users_home(true);
  const fs::path data = ".config/com.harborlume.vigil";
  const struct {
    const char* what;
    fs::path link;  // in root's home
    fs::path end;   // the user's
    const char* role;
    Reading reading;  // the status-line mode's, in root's data folder
  } cases[] = {
      {"Claude Code's settings", ".claude/settings.json", home() / ".claude/settings.json",
       "Claude Code settings file", Reading::written},
      {"~/.config", ".config", home() / ".config", "configuration folder", Reading::not_written},
      {"Vigil's data folder", data, home() / data, "data folder", Reading::not_written},
      {"the status line's reading, not made yet at the end", data / local::kRateLimitsFileName,
       home() / data / local::kRateLimitsFileName, "file", Reading::not_written},
      {"the autostart entry, not made yet at the end", ".config/autostart/com.harborlume.vigil.desktop",
       home() / ".config/autostart/com.harborlume.vigil.desktop", "autostart entry", Reading::written},
      {"the tray images' folder in root's runtime folder", "run/com.harborlume.vigil-tray", home() / "tray",
       "tray images folder", Reading::written},
      {"the cache folder the libraries take by default", ".cache", home() / ".cache", "cache folder",
       Reading::written},
      {"the web view's data folder", data / "webview/data", home() / "webview-data", "web view data folder",
       Reading::written},
      {"the web view's cache folder", data / "webview/cache", home() / "webview-cache",
       "web view cache folder", Reading::written},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    make_root_home();
    fs::remove_all(root_home() / c.link);
    fs::create_directories((root_home() / c.link).parent_path());
    fs::create_symlink(c.end, root_home() / c.link);
    const std::string says = "Harborlume Vigil was started as root with the " + std::string(c.role) + " " +
                             (root_home() / c.link).string() + ", a link whose end " + c.end.string() +
                             " belongs to uid 12345. ";
    expect_everything_refused(says, as_root({{"XDG_RUNTIME_DIR", (root_home() / "run").string()}}),
                              c.reading);
  }
}

// Root with a home of its own where a name in its data folder is a path the system can't resolve:
// a link to itself, or a chain of 41 links (one more than the system follows) to a store the user
// prepared. SQLite follows up to 100 links by itself and would open that store as root, so where
// the run's writes land can't be known: the start, the hook's commands and the status-line mode's
// writes stop, and nothing changes anywhere.
TEST_F(RootStart, APlaceWhosePathTheSystemCantResolveStopsTheStart) {
  make_users_home(true);
  const auto users_store = home() / ".config/com.harborlume.vigil/collector.sqlite";
  place_.write("home/.config/com.harborlume.vigil/collector.sqlite", "");
  ASSERT_EQ(::chown(users_store.c_str(), kUser, kGroup), 0);
  ASSERT_EQ(::chmod(users_store.c_str(), 0666), 0);
  const auto store = root_data_dir() / "collector.sqlite";
  for (const int links : {0, 41}) {
    SCOPED_TRACE(links == 0 ? "a link to itself" : "a chain of 41 links");
    make_root_home();
    if (links == 0) {
      fs::create_symlink("collector.sqlite", store);
    } else {
      fs::create_directories(roots_.path() / "chain");
      for (int i = 1; i < links; ++i)
        fs::create_symlink(i + 1 == links ? users_store : roots_.path() / "chain" / std::to_string(i + 1),
                           roots_.path() / "chain" / std::to_string(i));
      fs::create_symlink(roots_.path() / "chain/1", store);
    }
    const std::string says =
        "Harborlume Vigil was started as root with the file " + store.string() +
        ", whose path the system can't resolve (" + store.string() +
        ": Too many levels of symbolic links). Where its writes would land can't be known, "
        "so it changed nothing.";
    // The store beside the mode's reading is off its path.
    expect_everything_refused(says, as_root(), Reading::written);
    fs::remove_all(roots_.path() / "chain");
  }
}

// Claude Code's status line given a hook file outside Vigil's data folder (as the user may set it
// up by hand), whose reading is a link of root's: no place of the run's covers that folder, so the
// reading alone is judged where its link leads. To a file of the user's nothing is written; to
// root's own, the reading is stored as before.
TEST_F(RootStart, TheStatusLinesReadingOutsideTheDataFolderIsJudgedWhereItsLinkLeads) {
  make_users_home(false);
  make_root_home();
  as_root();
  const auto hook = roots_.path() / "elsewhere" / local::kHookFileName;
  const auto reading = hook.parent_path() / local::kRateLimitsFileName;
  fs::create_directories(hook.parent_path());
  const auto users = listing(place_.path());
  for (const auto& end : {home() / ".claude/settings.json", roots_.path() / "roots-reading.json"}) {
    SCOPED_TRACE(end.string());
    fs::remove(reading);
    fs::create_symlink(end, reading);
    const auto line = run_status_line(hook);
    EXPECT_TRUE(line.succeeded());
    EXPECT_EQ(line.output, "M · 5h 12%");
    EXPECT_EQ(listing(place_.path()), users);
  }
  EXPECT_NE(vigil::test::read_file(roots_.path() / "roots-reading.json").find("five_hour"),
            std::string::npos);
}

// Root whose HOME, XDG_CONFIG_HOME (whose claude folder Claude Code reads), CLAUDE_CONFIG_DIR or
// a base folder the libraries under the window take as set (XDG_RUNTIME_DIR, XDG_CACHE_HOME) is
// a relative path, started in a folder of the user's (their home): the path names a folder in
// that one, which the user's Claude Code may use too, and whatever the run made there would be
// root's. The desktop start, the hook's commands and the status-line mode (given the hook file as
// the hook names it, relative with a relative home) refuse as for an absolute path, and nothing is
// made in the user's folders; in root's only the mode's reading, beside a hook file of root's own.
TEST_F(RootStart, ARelativeFolderLiesInTheWorkingFolder) {
  make_users_home(true);
  place_.write("home/.config/claude/projects/p/s.jsonl", "");
  give_all(home() / ".config/claude", kUser, kGroup);
  make_root_home();
  const fs::path hook = fs::path(".config/com.harborlume.vigil") / local::kHookFileName;
  const struct {
    const char* variable;
    const char* value;
    fs::path hook_file;
    std::string says;
  } cases[] = {
      {"HOME", "newhome", "newhome" / hook,
       "with the home folder " + (home() / "newhome").string() +
           " (newhome relative to the working folder), which belongs to uid 12345. "},
      {"XDG_CONFIG_HOME", ".config", root_home() / hook,
       "with the configuration folder " + (home() / ".config").string() +
           " (XDG_CONFIG_HOME, .config relative to the working folder), which belongs to uid 12345. "},
      {"CLAUDE_CONFIG_DIR", ".claude", root_home() / hook,
       "with the Claude Code folder " + (home() / ".claude").string() +
           " (CLAUDE_CONFIG_DIR, .claude relative to the working folder), which belongs to uid 12345. "},
      // Vigil's lock ignores a relative one; GLib's and dconf's files don't.
      {"XDG_RUNTIME_DIR", "run", root_home() / hook,
       "with the runtime folder " + (home() / "run").string() +
           " (XDG_RUNTIME_DIR, run relative to the working folder), which belongs to uid 12345. "},
      {"XDG_CACHE_HOME", ".cache", root_home() / hook,
       "with the cache folder " + (home() / ".cache").string() +
           " (XDG_CACHE_HOME, .cache relative to the working folder), which belongs to uid 12345. "},
  };
  const auto users = listing(place_.path());
  const auto roots = listing(roots_.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    const auto vars = as_root({{c.variable, c.value}});
    const std::string says = "Harborlume Vigil was started as root " + c.says;

    const auto [code, output] = run_desktop(home());
    EXPECT_NE(code, 0);
    EXPECT_NE(output.find(says), std::string::npos) << output;
    {
      const vigil::test::ScopedEnv env(vars);
      const ScopedWorkingFolder working(home());
      expect_hook_refused(c.hook_file.parent_path(), says);
    }
    EXPECT_TRUE(run_status_line(c.hook_file, home()).succeeded());
    // But with HOME, the mode's hook file lies in root's own data folder, off the relative path.
    const bool own_home = std::string_view(c.variable) != "HOME";
    expect_only_reading(users, roots, root_home() / hook.parent_path() / local::kRateLimitsFileName,
                        own_home ? Reading::written : Reading::not_written);
  }
}

// The hook's commands and its start-up job, with the places the program itself gives them, consult
// the same rule: as root with another user's home (sudo -E), or with root's own home and the user's
// Claude Code folder (sudo keeping CLAUDE_CONFIG_DIR), turning the hook on or off changes nothing
// and says why, and the start-up job does nothing, also for a hook never set up.
TEST_F(RootStart, TheHooksCommandsChangeNothingInAnotherUsersFolders) {
  make_users_home(true);
  vigil::test::TempDir roots;
  const auto root_home = roots.path() / "root-home";
  const struct {
    const char* what;
    fs::path home;
    std::string runtime;
    std::string claude_config_dir;
    std::string says;
  } cases[] = {
      {"sudo -E", home(), runtime().string(), "", "with the home folder " + home().string() + ", "},
      {"root's own home, sudo keeping CLAUDE_CONFIG_DIR", root_home, "", (home() / ".claude").string(),
       "with the Claude Code folder " + (home() / ".claude").string() +
           " (CLAUDE_CONFIG_DIR), which belongs to uid 12345."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const vigil::test::ScopedEnv env({{"HOME", c.home.string()},
                                      {"XDG_CONFIG_HOME", ""},
                                      {"XDG_RUNTIME_DIR", c.runtime},
                                      {"CLAUDE_CONFIG_DIR", c.claude_config_dir}});
    const auto data_dir = c.home / ".config/com.harborlume.vigil";
    const auto before = listing(place_.path());
    expect_hook_refused(data_dir, "Harborlume Vigil was started as root " + c.says);
    EXPECT_EQ(listing(place_.path()), before);
    // A hook never set up, which the start-up job would otherwise turn on.
    fs::remove(data_dir / local::kHookFileName);
    const auto never_set_up = listing(place_.path());
    local::ClaudeHook(local::system_hook_places()).start_up(data_dir);
    EXPECT_EQ(listing(place_.path()), never_set_up);
    EXPECT_TRUE(fs::is_empty(roots.path())) << "nothing of root's own made either";
  }
}

// Root's rewrite of the user's Claude Code settings (a hook turned on or off by root with a home of
// its own, whose settings the user gave it) keeps the file the user's, in its group, with its mode.
TEST_F(RootStart, ARewriteOfClaudeCodesSettingsKeepsItsOwnerGroupAndMode) {
  const auto settings = place_.write("claude/settings.json", R"({"theme": "dark"})"
                                                             "\n");
  ASSERT_EQ(::chown(settings.c_str(), kUser, kGroup), 0);
  ASSERT_EQ(::chmod(settings.c_str(), 0640), 0);
  const auto data_dir = place_.path() / "data";
  const auto exe = fs::path("/opt/vigil/vigil");
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "hook on" : "hook off");
    const Status done = on ? local::set_claude_hook_in_settings(settings, data_dir, exe)
                           : local::remove_claude_hook_from_settings(settings, data_dir);
    ASSERT_TRUE(done) << done.error().message;
    struct stat st {};
    ASSERT_EQ(::stat(settings.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUser);
    EXPECT_EQ(st.st_gid, kGroup);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(vigil::test::read_file(settings).find("--claude-statusline") != std::string::npos, on);
  }
}

}  // namespace
}  // namespace vigil::app
