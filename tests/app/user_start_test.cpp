// A user's start whose places go through a symbolic link that another user made in a sticky folder
// anyone may write to (as /tmp), leading into a folder of that user's that anyone may write: the
// folders, the store and the lock are opened by name, so the run would write where the link's maker
// reads, or into a store they prepared. The desktop program stops before it writes anything, with
// a sentence that names the link, whose it is and what to do; the hook's commands change nothing
// and say the same; the status-line mode prints its line and writes nothing. The user's own link
// there, and the folder owner's, are followed as before. Acting as two users needs root (the
// machine and CI run as root), so these tests are skipped without it.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/context/command_registry.hpp"
#include "app/local/claude_hook_commands.hpp"
#include "app/local/claude_hook_files.hpp"
#include "app/program_fixture.hpp"
#include "app/start_places_support.hpp"
#include "platform/process.hpp"
#include "platform/run_places.hpp"
#include "support/as_another_user.hpp"
#include "support/child_process.hpp"
#include "support/private_display.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vigil::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::listing;
using test::Reading;

constexpr uid_t kPlanter = 12345;  // made the link
constexpr uid_t kUser = 12346;     // starts Vigil

const std::string kStatus =
    R"({"model":{"display_name":"M"},"rate_limits":{"five_hour":{"used_percentage":12}}})";

// What the hook command `name` answers, run in this process with the places its environment gives
// it: "answered <json>" or "refused <sentence>".
std::string hook_command(const fs::path& data_dir, const std::string& name, const Json& args) {
  context::CommandRegistry registry;
  std::vector<std::function<void()>> jobs;
  local::register_claude_hook_commands(
      registry, {.data_dir = [data_dir] { return data_dir; },
                 .post_blocking = [&jobs](std::function<void()> job) { jobs.push_back(std::move(job)); },
                 .hook = std::make_shared<local::ClaudeHook>(local::system_hook_places())});
  std::optional<Result<std::string>> answer;
  context::CommandCall call(name, args,
                            context::CommandReply([&](Result<std::string> r) { answer = std::move(r); }));
  registry.dispatch(call);
  for (auto& job : jobs) job();
  if (!answer) return "no answer";
  return *answer ? "answered " + **answer : "refused " + answer->error().message;
}

class UserStart : public test::ProgramTest {
 protected:
  void SetUp() override {
    if (!platform::runs_as_all_powerful_root()) GTEST_SKIP() << "acting as two users needs root";
    fs::permissions(place_.path(), fs::perms(0755));
    // The program, where the user may run it from.
    fs::permissions(bin_.path(), fs::perms(0755));
    const auto exe = fs::path(VIGIL_PROGRAM_PATH);
    for (const auto& f : fs::directory_iterator(exe.parent_path())) {
      if (f.path() == exe || f.path().extension() == ".so")
        fs::copy_file(f.path(), bin_.path() / f.path().filename());
    }
    fs::create_directories(sticky());
    fs::permissions(sticky(), fs::perms(01777));
    // A folder of the planter's that anyone may write, ready for whatever Vigil would put there.
    fs::create_directories(planters());
    ASSERT_EQ(::chown(planters().c_str(), kPlanter, kPlanter), 0);
    fs::permissions(planters(), fs::perms(0777));
    for (const auto& folder : {home(), runtime()}) {
      fs::create_directories(folder);
      ASSERT_EQ(::chown(folder.c_str(), kUser, kUser), 0);
      fs::permissions(folder, fs::perms(0700));
    }
  }

  fs::path sticky() const { return place_.path() / "tmp"; }
  fs::path planters() const { return place_.path() / "planters"; }
  fs::path home() const { return place_.path() / "home"; }
  fs::path runtime() const { return place_.path() / "run"; }
  fs::path program() const { return bin_.path() / "vigil"; }

  // The user's own environment, with `variable` (none when empty) set to `value`.
  void as_user_with(const std::string& variable, const std::string& value) {
    extra_env_ = {
        {"HOME", home().string()}, {"XDG_CONFIG_HOME", ""},         {"XDG_RUNTIME_DIR", runtime().string()},
        {"CLAUDE_CONFIG_DIR", ""}, {"XDG_CACHE_HOME", ""},          {"XDG_DATA_HOME", ""},
        {"XDG_STATE_HOME", ""},    {"DBUS_SESSION_BUS_ADDRESS", ""}};
    if (!variable.empty()) extra_env_[variable] = value;
  }
  std::vector<std::pair<std::string, std::string>> vars() const {
    return {extra_env_.begin(), extra_env_.end()};
  }

  std::vector<std::string> as_user(std::vector<std::string> argv) const {
    const std::string id = std::to_string(kUser);
    argv.insert(argv.begin(), {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
    return argv;
  }

  std::pair<int, std::string> run_desktop() {
    // No display: were the start to go on, it would end at the toolkit, having written its files.
    return run_to_end(as_user({program().string(), "--minimized"}));
  }

  platform::ProcessResult run_status_line(const fs::path& hook) {
    const auto argv = as_user({program().string(), "--claude-statusline", hook.string()});
    return platform::run_process({.program = "/usr/bin/setpriv",
                                  .args = {argv.begin() + 1, argv.end()},
                                  .env = env(""),
                                  .timeout = 20s,
                                  .input = kStatus});
  }

  // The link `name` in the sticky folder, made by `maker`, to `target`.
  fs::path plant(const std::string& name, const fs::path& target, uid_t maker) {
    const fs::path link = sticky() / name;
    fs::create_symlink(target, link);
    EXPECT_EQ(::lchown(link.c_str(), maker, maker), 0);
    return link;
  }

  // The user's desktop start, the hook's commands (as the user, with the same environment) and the
  // status-line mode for the data folder `data_dir`: each stopped by a sentence with `says` in it,
  // the mode printing Vigil's own line, and nothing changed anywhere but, as `reading` says, the
  // mode's reading in `data_dir` (taken away again). Answers what the desktop start printed.
  std::string expect_everything_refused(const std::string& says, const fs::path& data_dir,
                                        Reading reading = Reading::not_written) {
    const auto before = listing(place_.path());
    const auto [code, output] = run_desktop();
    EXPECT_EQ(code, 1);
    EXPECT_NE(output.find(says), std::string::npos) << output;
    const std::string hook_answers = vigil::test::answer_as_user(kUser, [&] {
      const vigil::test::ScopedEnv env(vars());
      test::expect_hook_refused(data_dir, says);
      return std::string(::testing::Test::HasFailure() ? "refused otherwise" : "refused as said");
    });
    EXPECT_EQ(hook_answers, "refused as said");
    const auto line = run_status_line(data_dir / local::kHookFileName);
    EXPECT_TRUE(line.succeeded());
    EXPECT_EQ(line.output, "M · 5h 12%");
    const fs::path written = data_dir / local::kRateLimitsFileName;
    EXPECT_EQ(fs::is_regular_file(fs::symlink_status(written)), reading == Reading::written);
    EXPECT_EQ(test::without_reading(listing(place_.path()), before, place_.path(), written), before);
    test::take_back_reading(before, place_.path(), written);
    return output;
  }

  vigil::test::TempDir bin_;
  vigil::test::TempDir place_;
};

// Each place of the run's named through the planted link: the start stops, and nothing is made in
// the planter's folder, the user's home or anywhere else.
TEST_F(UserStart, APlaceThroughALinkAnotherUserMadeInASharedFolderStopsTheStart) {
  const struct {
    const char* variable;
    const char* role;
    const char* named;  // how the sentence says the variable named it
  } cases[] = {
      {"HOME", "home folder", ""},
      {"XDG_CONFIG_HOME", "configuration folder", " (XDG_CONFIG_HOME)"},
      {"XDG_RUNTIME_DIR", "runtime folder", " (XDG_RUNTIME_DIR)"},
      {"CLAUDE_CONFIG_DIR", "Claude Code folder", " (CLAUDE_CONFIG_DIR)"},
      {"XDG_CACHE_HOME", "cache folder", " (XDG_CACHE_HOME)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    const fs::path planted = plant(std::string("planted-") + c.variable, planters(), kPlanter);
    as_user_with(c.variable, planted.string());
    const std::string says =
        "Harborlume Vigil was started with the " + std::string(c.role) + " " + planted.string() + c.named +
        ", which goes through " + planted.string() + ", a symbolic link that uid 12345 made in " +
        sticky().string() +
        ", a sticky folder anyone may write to. That link leads wherever uid 12345 chooses: " +
        (std::string_view(c.role) == "Claude Code folder"
             ? "into a folder of theirs, whose sessions Vigil would take for yours and upload"
             : "into a folder of theirs, where they could read whatever Vigil wrote there or put their own "
               "files in its place, or onto a file of yours, which Vigil would write over") +
        ", so it changed nothing. Start Vigil with a " + c.role +
        " whose path follows no link but your own or root's.";
    const fs::path data_dir =
        (std::string_view(c.variable) == "XDG_CONFIG_HOME" ? planted : home() / ".config") /
        "com.harborlume.vigil";
    // The mode's own hook file and reading lie off the link but for XDG_CONFIG_HOME's.
    const std::string output = expect_everything_refused(
        says, data_dir,
        std::string_view(c.variable) == "XDG_CONFIG_HOME" ? Reading::not_written : Reading::written);
    EXPECT_EQ(output.find("sudo"), std::string::npos) << output;
    fs::remove(planted);
  }
}

// The user's own link in the shared folder, and one its owner made, lead where they lead: the
// start goes on to the toolkit, having made Vigil's data folder there for its lock.
TEST_F(UserStart, TheUsersOwnLinkOrTheFolderOwnersIsFollowed) {
  for (const uid_t maker : {kUser, uid_t{0}}) {
    SCOPED_TRACE(maker == 0 ? "the folder owner's link" : "the user's own link");
    const fs::path config = home() / ("config-" + std::to_string(maker));
    fs::create_directories(config);
    ASSERT_EQ(::chown(config.c_str(), kUser, kUser), 0);
    const fs::path link = plant("config-" + std::to_string(maker), config, maker);
    as_user_with("XDG_CONFIG_HOME", link.string());
    extra_env_["XDG_RUNTIME_DIR"] = "";
    const auto [code, output] = run_desktop();
    EXPECT_NE(output.find("cannot open display"), std::string::npos) << output;
    EXPECT_TRUE(fs::is_directory(config / "com.harborlume.vigil")) << output;
  }
}

// Vigil's data folder, whose settings say where it sends the user's data, in a folder another user
// made at the name the user's XDG_CONFIG_HOME names (one in /tmp that went at a reboot), or itself
// one that another user made ready, with settings of theirs, and lets the user write; or in a
// folder anyone may write; or a settings file anyone may write: another user could change where
// Vigil sends (a start took their settings as its own). The start stops and says which folder or
// file, and what to do; the hook's commands say the same; the status-line mode writes nothing in a
// folder at fault; and nothing changes anywhere.
TEST_F(UserStart, ADataFolderAnotherUserHasAHandInStopsTheStart) {
  const std::string whoever =
      ". Whoever may change it could change where Vigil sends your data and what it runs, so it changed "
      "nothing. ";
  const fs::path theirs = sticky() / "config";
  const fs::path open = home() / "open";
  const fs::path own = home() / "own";
  const struct {
    const char* what;
    fs::path config;  // XDG_CONFIG_HOME
    std::string says;
  } cases[] = {
      {"a folder another user made in the shared folder", theirs,
       "with the configuration folder " + theirs.string() + " (XDG_CONFIG_HOME), which belongs to uid 12345" +
           whoever + "Start Vigil with a configuration folder in folders of your own."},
      {"a data folder another user made in the shared folder, that the user may write", sticky(),
       "with the data folder " + (sticky() / "com.harborlume.vigil").string() +
           " (XDG_CONFIG_HOME), which belongs to uid 12345" + whoever +
           "Start Vigil with a data folder in folders of your own."},
      {"a folder of the user's that anyone may write", open,
       "with the configuration folder " + open.string() +
           " (XDG_CONFIG_HOME), which other users may write to (mode 0777)" + whoever + "Run chmod go-w " +
           open.string() + ", or start Vigil with a configuration folder in folders of your own."},
      {"a settings file anyone may write", own,
       "with the settings file " + (own / "com.harborlume.vigil/settings.json").string() +
           ", which other users may write to (mode 0666)" + whoever + "Run chmod go-w " +
           (own / "com.harborlume.vigil/settings.json").string() +
           ", or start Vigil with a settings file in folders of your own."},
  };
  fs::create_directories(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), kPlanter, kPlanter), 0);
  fs::permissions(theirs, fs::perms(0777));
  fs::create_directories(sticky() / "com.harborlume.vigil");
  ASSERT_EQ(::chown((sticky() / "com.harborlume.vigil").c_str(), kPlanter, kPlanter), 0);
  fs::permissions(sticky() / "com.harborlume.vigil", fs::perms(0777));
  vigil::test::write_file(sticky() / "com.harborlume.vigil/settings.json",
                          R"({"ingest_url":"https://127.0.0.1:9"})");
  ASSERT_EQ(::chown((sticky() / "com.harborlume.vigil/settings.json").c_str(), kPlanter, kPlanter), 0);
  fs::create_directories(open);
  ASSERT_EQ(::chown(open.c_str(), kUser, kUser), 0);
  fs::permissions(open, fs::perms(0777));
  const fs::path settings = own / "com.harborlume.vigil/settings.json";
  vigil::test::write_file(settings, R"({"ingest_url":"https://127.0.0.1:9"})");
  test::give_all(own, kUser, kUser);
  fs::permissions(settings, fs::perms(0666));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    as_user_with("XDG_CONFIG_HOME", c.config.string());
    // A settings file beside the mode's reading is off its path: the reading is written.
    expect_everything_refused("Harborlume Vigil was started " + c.says, c.config / "com.harborlume.vigil",
                              c.config == own ? Reading::written : Reading::not_written);
  }
}

// Waits, without polling, for a file to be opened.
class OpenWatch {
 public:
  explicit OpenWatch(const fs::path& file) : fd_(::inotify_init1(IN_CLOEXEC)) {
    ::inotify_add_watch(fd_, file.c_str(), IN_OPEN);
  }
  ~OpenWatch() { ::close(fd_); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  bool wait(std::chrono::seconds deadline) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(deadline).count())) == 1;
  }

 private:
  int fd_;
};

// A home, or a configuration folder (XDG_CONFIG_HOME), below a folder that another user owns and
// alone may write (a disk another account set up, mode 0755): its owner may rename anything in it,
// so while Vigil runs they could move the user's folder away and put one of theirs at its name,
// whose settings and sessions Vigil would take for the user's. The start stops before it reads or
// writes anything, naming that folder and its owner; the hook's commands say the same, the status
// line writes nothing, and Claude Code's settings stay as they were.
TEST_F(UserStart, AHomeOrConfigurationFolderBelowAnotherUsersFolderStopsTheStart) {
  const fs::path disk = place_.path() / "disk";
  const auto says = [&](const std::string& role, const fs::path& folder) {
    return "Harborlume Vigil was started with the " + role + " " + folder.string() + ", which lies in " +
           disk.string() +
           ", a folder of uid 12345's. Whoever may change it could change where Vigil sends your data and "
           "what it runs, so it changed nothing. Start Vigil with " +
           (role == "home folder" ? "a home folder" : "a configuration folder") + " in folders of your own.";
  };
  const struct {
    const char* what;
    fs::path home;
    fs::path config;  // XDG_CONFIG_HOME; empty: ~/.config
    std::string says;
  } cases[] = {
      {"a home below another user's folder", disk / "robin", {}, says("home folder", disk / "robin")},
      {"a configuration folder below another user's folder", place_.path() / "elsewhere",
       disk / "robin-config", says("configuration folder", disk / "robin-config (XDG_CONFIG_HOME)")},
  };
  fs::create_directories(disk);
  ASSERT_EQ(::chown(disk.c_str(), kPlanter, kPlanter), 0);
  fs::permissions(disk, fs::perms(0755));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path config = c.config.empty() ? c.home / ".config" : c.config;
    const fs::path settings = c.home / ".claude/settings.json";
    vigil::test::write_file(c.home / ".claude/projects/p/s.jsonl", "");
    vigil::test::write_file(settings, R"({"statusLine": {"type": "command", "command": "~/bin/line.sh"}})");
    fs::create_directories(config);
    for (const fs::path& mine : {c.home, config}) test::give_all(mine, kUser, kUser);
    fs::permissions(c.home, fs::perms(0700));
    as_user_with("HOME", c.home.string());
    if (!c.config.empty()) extra_env_["XDG_CONFIG_HOME"] = c.config.string();
    const std::string output = expect_everything_refused(c.says, config / "com.harborlume.vigil");
    EXPECT_EQ(output.find("sudo"), std::string::npos) << output;
  }
}

// Where the start goes on, the hook goes in at the start: in the user's own home, and in a home
// below a folder of root's whose group holds root alone (root:root, mode 0775), which lets no one
// but root in.
TEST_F(UserStart, TheHookGoesInWhereTheStartGoesOn) {
  vigil::test::PrivateDisplay display;
  const fs::path roots = place_.path() / "roots";
  fs::create_directories(roots);
  ASSERT_EQ(::chown(roots.c_str(), 0, 0), 0);
  fs::permissions(roots, fs::perms(0775));
  const std::string users_settings =
      "{\n  \"statusLine\": {\"type\": \"command\", \"command\": \"~/bin/line.sh\"}\n}\n";
  for (const fs::path& home : {home(), roots / "robin"}) {
    SCOPED_TRACE(home);
    const fs::path data_dir = home / ".config/com.harborlume.vigil";
    const fs::path settings = home / ".claude/settings.json";
    vigil::test::write_file(home / ".claude/projects/p/s.jsonl", "");
    vigil::test::write_file(settings, users_settings);
    // The service is a closed port on this machine.
    vigil::test::write_file(data_dir / "settings.json",
                            R"({"dashboard_url":"https://127.0.0.1:9","ingest_url":"https://127.0.0.1:9"})");
    test::give_all(home, kUser, kUser);
    fs::permissions(home, fs::perms(0700));
    as_user_with("HOME", home.string());
    extra_env_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/vigil-test-bus";

    // The start-up job reads Claude Code's settings before it decides anything: their opening says
    // it has begun, and the program's end, which waits for the jobs that have begun, that it is done.
    OpenWatch settings_read(settings);
    auto running = start(as_user({program().string(), "--minimized"}), display.name());
    ASSERT_TRUE(settings_read.wait(60s)) << "the start-up job did not read Claude Code's settings";
    running->terminate();
    ASSERT_TRUE(running->wait(60s).has_value());

    const fs::path hook_file = data_dir / local::kHookFileName;
    EXPECT_EQ(Json::parse(vigil::test::read_file(hook_file))["previous"]["command"], "~/bin/line.sh");
    EXPECT_NE(vigil::test::read_file(settings).find("--claude-statusline"), std::string::npos);
    const std::string status = vigil::test::answer_as_user(kUser, [&] {
      const vigil::test::ScopedEnv env(vars());
      return hook_command(data_dir, "claude_hook", Json::object());
    });
    EXPECT_EQ(status, R"(answered {"detected":true,"on":true})");
  }
}

}  // namespace
}  // namespace vigil::app
