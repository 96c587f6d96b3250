// Claude Code's status-line mode: what one run writes and prints for each kind of status JSON,
// how it hands over to the user's previous command, only from a hook file that no other user had a
// hand in, and the real executable doing both.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/local/claude_hook.hpp"
#include "app/local/claude_hook_files.hpp"
#include "app/statusline/status_line_mode.hpp"
#include "platform/process.hpp"
#include "support/as_another_user.hpp"
#include "support/child_checks.hpp"
#include "support/system_accounts.hpp"
#include "support/temp_dir.hpp"

namespace vigil::app::statusline {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t kAt = 1'760'000'123'456;

ModeServices fixed_clock(CommandRunner runner = nullptr) {
  return {.run_command = std::move(runner), .clock = [] { return from_unix_ms(kAt); }};
}

struct InputCase {
  std::string name;
  std::string input;
  std::optional<std::string> limits_file;  // none: no file is written
  std::string line;                        // the own status line
};

// The edge cases of the input, each run without a previous command: the limits file and the
// own line together.
TEST(StatusLineMode, EachInputGivesItsLimitsFileAndOwnLine) {
  const std::string at = ",\"at\":1760000123456}";
  const std::vector<InputCase> cases = {
      {"percent above 100, reset in seconds",
       R"({"rate_limits":{"five_hour":{"used_percentage":104.2,"resets_at":1760000000}}})",
       R"({"five_hour":{"used_percentage":100.0,"resets_at":1760000000000})" + at, "5h 100%"},
      {"reset already in milliseconds",
       R"({"rate_limits":{"seven_day":{"used_percentage":10,"resets_at":1760000000000}}})",
       R"({"seven_day":{"used_percentage":10.0,"resets_at":1760000000000})" + at, "week 10%"},
      {"reset as an RFC 3339 text with an offset",
       R"({"rate_limits":{"five_hour":{"used_percentage":1,"resets_at":"2025-10-09T10:00:00+02:00"}}})",
       R"({"five_hour":{"used_percentage":1.0,"resets_at":1759996800000})" + at, "5h 1%"},
      {"leap second and fraction",
       R"({"rate_limits":{"five_hour":{"used_percentage":1,"resets_at":"2016-12-31 23:59:60.250Z"}}})",
       R"({"five_hour":{"used_percentage":1.0,"resets_at":1483228800250})" + at, "5h 1%"},
      {"reset text that is no time, and one of another type",
       R"({"rate_limits":{"five_hour":{"used_percentage":2,"resets_at":"soon"},)"
       R"("seven_day":{"used_percentage":3,"resets_at":true}}})",
       R"({"five_hour":{"used_percentage":2.0,"resets_at":null},"seven_day":{"used_percentage":3.0,"resets_at":null})" +
           at,
       "5h 2% · week 3%"},
      {"window without a numeric percentage is left out",
       R"({"rate_limits":{"five_hour":{"used_percentage":"50","resets_at":1760000000},"seven_day":{"resets_at":1}}})",
       "{\"at\":1760000123456}", ""},
      {"negative percent, halves round away from zero",
       R"({"rate_limits":{"five_hour":{"used_percentage":-3},"seven_day":{"used_percentage":42.5}}})",
       R"({"five_hour":{"used_percentage":0.0,"resets_at":null},"seven_day":{"used_percentage":42.5,"resets_at":null})" +
           at,
       "5h 0% · week 43%"},
      {"just below a half rounds down", R"({"rate_limits":{"five_hour":{"used_percentage":42.4}}})",
       R"({"five_hour":{"used_percentage":42.4,"resets_at":null})" + at, "5h 42%"},
      {"model and both windows, other members ignored",
       R"({"session_id":"s","model":{"id":"x","display_name":"M"},"rate_limits":{"five_hour":{"used_percentage":12},)"
       R"("seven_day":{"used_percentage":40}}})",
       R"({"five_hour":{"used_percentage":12.0,"resets_at":null},"seven_day":{"used_percentage":40.0,"resets_at":null},"model":"M")" +
           at,
       "M · 5h 12% · week 40%"},
      {"an empty model name keeps its place",
       R"({"model":{"display_name":""},"rate_limits":{"five_hour":{"used_percentage":5}}})",
       R"({"five_hour":{"used_percentage":5.0,"resets_at":null},"model":"")" + at, " · 5h 5%"},
      {"object without readings", R"({"model":{"display_name":7},"rate_limits":[1]})",
       "{\"at\":1760000123456}", ""},
      {"parents that are not objects", R"({"model":"M","rate_limits":{"five_hour":5}})",
       "{\"at\":1760000123456}", ""},
      {"times beyond the 64-bit range saturate",
       R"({"rate_limits":{"five_hour":{"used_percentage":1,"resets_at":1e300},)"
       R"("seven_day":{"used_percentage":1,"resets_at":-100000000000000000}}})",
       R"({"five_hour":{"used_percentage":1.0,"resets_at":9223372036854775807},)"
       R"("seven_day":{"used_percentage":1.0,"resets_at":-9223372036854775808})" +
           at,
       "5h 1% · week 1%"},
      {"not JSON", "{\"rate_limits\":", std::nullopt, ""},
      {"text after the value", R"({"model":{"display_name":"M"}} x)", std::nullopt, ""},
      {"JSON but not an object", R"([{"model":{"display_name":"M"}}])", std::nullopt, ""},
      {"empty input", "", std::nullopt, ""},
      {"white space around the value is fine", " \n{\"model\":{\"display_name\":\"M\"}}\n",
       "{\"model\":\"M\"" + at, "M"},
  };
  for (const InputCase& c : cases) {
    test::TempDir dir;
    const auto hook_file = dir / "claude-statusline.json";
    const auto out = run_status_line(c.input, hook_file, fixed_clock());
    EXPECT_EQ(out, c.line) << c.name;
    const auto limits = dir / "claude-rate-limits.json";
    if (c.limits_file) {
      EXPECT_EQ(test::read_file(limits), *c.limits_file) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(limits)) << c.name;
    }
    // Nothing else is left in the folder: no temporary file, no hook file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
              c.limits_file ? 1 : 0)
        << c.name;
  }
}

TEST(StatusLineMode, WithoutAPathItOnlyPrintsItsOwnLine) {
  test::TempDir dir;
  const auto cwd = fs::current_path();
  fs::current_path(dir.path());
  const auto out = run_status_line(R"({"model":{"display_name":"M"}})", std::nullopt, fixed_clock());
  fs::current_path(cwd);
  EXPECT_EQ(out, "M");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(StatusLineMode, ABareFileNameUsesTheCurrentFolder) {
  test::TempDir dir;
  dir.write("claude-statusline.json", R"({"previous":{"command":"mine"}})");
  const auto cwd = fs::current_path();
  fs::current_path(dir.path());
  std::string ran;
  const auto out =
      run_status_line("{}", "claude-statusline.json", fixed_clock([&](const std::string& c, auto) {
                        ran = c;
                        return std::optional<std::string>("x");
                      }));
  fs::current_path(cwd);
  EXPECT_EQ(ran, "mine");
  EXPECT_EQ(out, "x");
  EXPECT_EQ(test::read_file(dir / "claude-rate-limits.json"), "{\"at\":1760000123456}");
  EXPECT_FALSE(rate_limits_path("/").has_value());
  EXPECT_FALSE(rate_limits_path("").has_value());
}

// Which hook files hand over to the previous command, with what, and what is printed then.
TEST(StatusLineMode, ThePreviousCommandGetsTheRawInputAndItsOutputIsPrintedAsItIs) {
  struct Case {
    std::string hook_file;              // content of claude-statusline.json; "" for none
    std::optional<std::string> answer;  // what the runner answers
    std::optional<std::string> expected_command;
    std::string printed;
  };
  const std::string input = R"({"model":{"display_name":"M"}})";
  const std::vector<Case> cases = {
      {R"({"previous":{"type":"command","command":"echo hi","padding":0}})", "hi\n", "echo hi", "hi\n"},
      {R"({"previous":{"command":"quiet"}})", "", "quiet", ""},
      {R"({"previous":{"command":"broken"}})", std::nullopt, "broken", ""},  // never started, or too slow
      {"", std::nullopt, std::nullopt, "M"},
      {"not json", std::nullopt, std::nullopt, "M"},
      {"[]", std::nullopt, std::nullopt, "M"},
      {R"({"previous":null})", std::nullopt, std::nullopt, "M"},
      {R"({"previous":"echo hi"})", std::nullopt, std::nullopt, "M"},
      {R"({"previous":{"command":["echo","hi"]}})", std::nullopt, std::nullopt, "M"},
      {R"({"other":{"command":"echo hi"}})", std::nullopt, std::nullopt, "M"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    if (!c.hook_file.empty()) dir.write("claude-statusline.json", c.hook_file);
    std::optional<std::string> ran;
    std::string fed;
    const auto out = run_status_line(input, dir / "claude-statusline.json",
                                     fixed_clock([&](const std::string& command, std::string_view in) {
                                       ran = command;
                                       fed = in;
                                       return c.answer;
                                     }));
    EXPECT_EQ(out, c.printed) << c.hook_file;
    EXPECT_EQ(ran, c.expected_command) << c.hook_file;
    if (ran) {
      EXPECT_EQ(fed, input);
    }
  }

  // Input that is not JSON still reaches the previous command unchanged; no reading is stored.
  test::TempDir dir;
  dir.write("claude-statusline.json", R"({"previous":{"command":"c"}})");
  std::string fed;
  run_status_line("not json \xff", dir / "claude-statusline.json",
                  fixed_clock([&](const std::string&, std::string_view in) {
                    fed = in;
                    return std::optional<std::string>();
                  }));
  EXPECT_EQ(fed, "not json \xff");
  EXPECT_FALSE(fs::exists(dir / "claude-rate-limits.json"));
}

TEST(StatusLineMode, AReadingThatCannotBeStoredStillGivesTheLine) {
  test::TempDir dir;
  dir.write("blocked", "a file where the folder should be");
  const auto out = run_status_line(R"({"model":{"display_name":"M"}})",
                                   dir / "blocked" / "claude-statusline.json", fixed_clock());
  EXPECT_EQ(out, "M");
}

// --- the real executable ------------------------------------------------------------------------

platform::ProcessResult run_vigil(const fs::path& hook_file, std::string input,
                                  std::chrono::milliseconds timeout = 20s) {
  return platform::run_process({.program = VIGIL_PROGRAM_PATH,
                                .args = {"--claude-statusline", hook_file.string()},
                                .timeout = timeout,
                                .input = std::move(input)});
}

void set_previous(const test::TempDir& dir, const std::string& command) {
  dir.write("claude-statusline.json",
            nlohmann::json{{"previous", {{"type", "command"}, {"command", command}}}}.dump());
}

const std::string kStatus =
    R"({"model":{"display_name":"M"},"rate_limits":{"five_hour":{"used_percentage":12}}})";

TEST(StatusLineProgram, PrintsItsOwnLineAndStoresTheReading) {
  test::TempDir dir;
  const auto r = run_vigil(dir / "claude-statusline.json", kStatus);
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.output, "M · 5h 12%");
  EXPECT_TRUE(
      test::read_file(dir / "claude-rate-limits.json")
          .starts_with(R"({"five_hour":{"used_percentage":12.0,"resets_at":null},"model":"M","at":)"));
}

// The previous command runs under /bin/sh with the status JSON on its input, and from there it
// can see the status-line process's own memory map: no desktop library is in it.
TEST(StatusLineProgram, RunsThePreviousCommandThroughShAndNeverLoadsTheDesktop) {
  test::TempDir dir;
  set_previous(dir,
               "wc -c | tr -d ' '; echo noise >&2; "
               "grep -c -E 'libgtk|libwebkit|libvigil_desktop|libsqlite|libcurl' /proc/$PPID/maps");
  const auto r = run_vigil(dir / "claude-statusline.json", kStatus);
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.output, std::to_string(kStatus.size()) + "\n0\n");
  EXPECT_TRUE(fs::exists(dir / "claude-rate-limits.json"));
}

// A megabyte of input to a command that never reads it: the write fails with EPIPE, which must
// neither end Vigil by a signal nor lose the command's output.
TEST(StatusLineProgram, APreviousCommandThatExitsWithoutReadingItsInputStillPrints) {
  test::TempDir dir;
  set_previous(dir, "echo early");
  std::string input = kStatus;
  input.resize(1024 * 1024, ' ');
  const auto r = run_vigil(dir / "claude-statusline.json", input);
  EXPECT_EQ(r.end, platform::ProcessEnd::exited);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, "early\n");
}

// Input that is no JSON object Claude Code would send, as deep as it can be, is still handed to
// the previous command whole, and the mode ends normally.
TEST(StatusLineProgram, HostileInputStillReachesThePreviousCommand) {
  test::TempDir dir;
  set_previous(dir, "wc -c | tr -d ' '");
  for (const std::string& input :
       {std::string(100'000, '['), std::string(kStatus) + std::string(1, '\0') + "{"}) {
    const auto r = run_vigil(dir / "claude-statusline.json", input);
    EXPECT_EQ(r.end, platform::ProcessEnd::exited);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, std::to_string(input.size()) + "\n");
  }
}

// Held to the 5-second deadline of the mode: nothing is printed, and the command and the helper
// it started are gone with their group.
TEST(StatusLineProgram, APreviousCommandThatHangsIsKilledWithItsGroup) {
  test::TempDir dir;
  const auto pids = dir / "pids";
  set_previous(dir, "sleep 60 & echo \"$$ $!\" > '" + pids.string() + "'; echo partial; sleep 60");
  const auto start = std::chrono::steady_clock::now();
  const auto r = run_vigil(dir / "claude-statusline.json", kStatus);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.output, "");
  std::string shell;
  std::string helper;
  std::istringstream(test::read_file(pids)) >> shell >> helper;
  ASSERT_FALSE(shell.empty());
  ASSERT_FALSE(helper.empty());
  EXPECT_TRUE(test::process_ends(shell));
  EXPECT_TRUE(test::process_ends(helper));
}

// The previous command runs only from a hook file that no other user could have written or put in
// the way, as the user runs the real program from Claude Code: Vigil's own hook file as the hook
// writes it, the user's own folder or link in a sticky folder anyone may write to (as /tmp), and
// root's own file run it; a link another user planted there, a folder of theirs at the name the
// path names (a configuration folder in /tmp that went at a reboot), their file, and a file or
// folder others may write print Vigil's own line and run nothing. Root given the user's hook file
// runs nothing of theirs either. The reading goes beside the hook file by the same rule, and only
// there: never into a folder another user made at a /tmp name, nor through their link there onto
// the user's own notes.
TEST(StatusLineProgram, ThePreviousCommandRunsOnlyFromAHookFileNoOtherUserHadAHandIn) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of other users, and running as one, need root";
  constexpr uid_t kUser = 12345;
  constexpr uid_t kOther = 23456;
  test::TempDir dir;
  const auto at = [&](const fs::path& rel) { return dir / rel; };
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // A copy of the program that the user may run, wherever the build lies.
  fs::create_directories(at("bin"));
  fs::copy_file(VIGIL_PROGRAM_PATH, at("bin/vigil"));
  const auto make = [&](const fs::path& rel, uid_t owner, mode_t mode) {
    fs::create_directories(at(rel));
    ASSERT_EQ(::chown(at(rel).c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(at(rel).c_str(), mode), 0);
  };
  // The previous command leaves a mark, and prints a line.
  const std::string previous = "touch '" + at("marks/ran").string() + "'; echo ran";
  const auto hook = [&](const fs::path& rel, uid_t owner, mode_t mode) {
    dir.write(rel.string(), nlohmann::json{{"previous", {{"command", previous}}}}.dump());
    ASSERT_EQ(::chown(at(rel).c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(at(rel).c_str(), mode), 0);
  };
  const auto link = [&](const fs::path& target, const fs::path& rel, uid_t owner) {
    fs::create_symlink(target, at(rel));
    ASSERT_EQ(::lchown(at(rel).c_str(), owner, owner), 0);
  };
  make("marks", 0, 01777);
  make("tmp", 0, 01777);
  make("home", kUser, 0700);
  make("others", kOther, 0755);
  // The hook as the user's Vigil sets it up, over a status line of theirs.
  const fs::path data = ".config/com.harborlume.vigil";
  dir.write("home/.claude/settings.json",
            nlohmann::json{{"statusLine", {{"type", "command"}, {"command", previous}}}}.dump());
  const auto set_up = [&] {
    const auto done = local::set_claude_hook_in_settings(at("home/.claude/settings.json"), at("home") / data,
                                                         at("bin/vigil"));
    return done ? std::string("set up") : done.error().message;
  };
  ASSERT_EQ(::chown(at("home/.claude").c_str(), kUser, kUser), 0);
  ASSERT_EQ(::chown(at("home/.claude/settings.json").c_str(), kUser, kUser), 0);
  ASSERT_EQ(test::answer_as_user(kUser, set_up), "set up");
  make("tmp/cfg", kUser, 0700);
  hook("tmp/cfg/claude-statusline.json", kUser, 0600);
  link("../home/.config", "tmp/users-link", kUser);
  hook("others/cfg/claude-statusline.json", kOther, 0644);
  make("others/cfg", kOther, 0755);
  link("../others/cfg", "tmp/planted", kOther);
  make("tmp/gone", kOther, 0755);
  hook("tmp/gone/claude-statusline.json", kOther, 0644);
  make("home/theirs", kUser, 0755);
  hook("home/theirs/claude-statusline.json", kOther, 0644);
  make("home/writable", kUser, 0755);
  hook("home/writable/claude-statusline.json", kUser, 0666);
  make("home/open", kUser, 0777);
  hook("home/open/claude-statusline.json", kUser, 0600);
  make("roots", 0, 0755);
  hook("roots/claude-statusline.json", 0, 0600);
  // A folder another user made at a /tmp name that anyone may write, their link at the reading's
  // name leading to the user's notes.
  dir.write("home/notes.txt", "the user's notes");
  ASSERT_EQ(::chown(at("home/notes.txt").c_str(), kUser, kUser), 0);
  // The user's own folder, in one of another user's that the user may not write.
  make("others/users", kUser, 0700);
  hook("others/users/claude-statusline.json", kUser, 0600);
  make("tmp/taken", kOther, 0777);
  hook("tmp/taken/claude-statusline.json", kOther, 0644);
  link("../../home/notes.txt", "tmp/taken/claude-rate-limits.json", kOther);

  const struct {
    const char* what;
    uid_t runner;
    fs::path hook_file;
    bool runs;
    bool writes;  // the reading, into the hook file's folder: where that folder passes the rule
  } cases[] = {
      {"Vigil's own hook file, as the hook writes it", kUser, "home" / data / "claude-statusline.json", true,
       true},
      {"the user's folder in a sticky folder of root's", kUser, "tmp/cfg/claude-statusline.json", true, true},
      {"the user's own link there", kUser, "tmp/users-link/com.harborlume.vigil/claude-statusline.json", true,
       true},
      {"root's own hook file, run by root", 0, "roots/claude-statusline.json", true, true},
      {"a link another user planted there", kUser, "tmp/planted/claude-statusline.json", false, false},
      {"a folder another user made there", kUser, "tmp/gone/claude-statusline.json", false, false},
      {"another user's hook file in the user's folder", kUser, "home/theirs/claude-statusline.json", false,
       true},
      {"a hook file anyone may write", kUser, "home/writable/claude-statusline.json", false, true},
      {"a folder anyone may write on the path", kUser, "home/open/claude-statusline.json", false, false},
      {"the user's hook file, run by root", 0, "home" / data / "claude-statusline.json", false, false},
      {"the user's folder in a folder of another user's", kUser, "others/users/claude-statusline.json", false,
       false},
      {"a folder another user made there that anyone may write", kUser, "tmp/taken/claude-statusline.json",
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(at("marks"));
    make("marks", 0, 01777);
    std::vector<std::string> args{at("bin/vigil").string(), "--claude-statusline", at(c.hook_file).string()};
    if (c.runner != 0) {
      const std::string id = std::to_string(c.runner);
      args.insert(args.begin(), {"--reuid=" + id, "--regid=" + id, "--clear-groups"});
    }
    const fs::path reading = at(c.hook_file).parent_path() / local::kRateLimitsFileName;
    if (fs::is_regular_file(fs::symlink_status(reading))) fs::remove(reading);
    const auto r =
        platform::run_process({.program = c.runner != 0 ? "/usr/bin/setpriv" : args.front(),
                               .args = c.runner != 0 ? args : std::vector(args.begin() + 1, args.end()),
                               .timeout = 20s,
                               .input = kStatus});
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.output, c.runs ? "ran\n" : "M · 5h 12%");
    EXPECT_EQ(fs::is_empty(at("marks")), !c.runs) << "the previous command ran";
    EXPECT_EQ(fs::is_regular_file(fs::symlink_status(reading)), c.writes) << "the reading is written";
    EXPECT_EQ(vigil::test::read_file(at("home/notes.txt")), "the user's notes");
  }
}

// The hook file's folder, which its group may write, run as the real program by its owner: the
// previous command runs when the group holds the user alone (the group of their own that Debian
// gives every user, opened by umask 002), and not when another user is in it, by name or as their
// primary group: that user could have put their own command in the user's status line.
TEST(StatusLineProgram, AFolderItsGroupMayWriteRunsThePreviousCommandOnlyWhenTheGroupHoldsTheUserAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "users and groups, and running as one, need root";
  test::SystemAccounts accounts;
  const auto groups = accounts.add_shared_groups();
  ASSERT_TRUE(groups);
  test::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  fs::create_directories(dir / "bin");
  fs::copy_file(VIGIL_PROGRAM_PATH, dir / "bin/vigil");
  const struct {
    const char* what;
    gid_t group;
    bool runs;
  } cases[] = {
      {"the user's own group", groups->own, true},
      {"a group that lists another user too", groups->pair, false},
      {"another user's primary group, which lists the user", groups->theirs, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = dir / std::to_string(c.group);
    const fs::path mark = folder / "ran";
    dir.write((folder / "claude-statusline.json").lexically_relative(dir.path()).string(),
              nlohmann::json{{"previous", {{"command", "touch '" + mark.string() + "'; echo ran"}}}}.dump());
    ASSERT_EQ(::chown((folder / "claude-statusline.json").c_str(), groups->user, groups->own), 0);
    ASSERT_EQ(::chmod((folder / "claude-statusline.json").c_str(), 0600), 0);
    ASSERT_EQ(::chown(folder.c_str(), groups->user, c.group), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
    const auto r = platform::run_process(
        {.program = "/usr/bin/setpriv",
         .args = {"--reuid=" + std::to_string(groups->user), "--regid=" + std::to_string(groups->own),
                  "--clear-groups", (dir / "bin/vigil").string(), "--claude-statusline",
                  (folder / "claude-statusline.json").string()},
         .timeout = 20s,
         .input = kStatus});
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.output, c.runs ? "ran\n" : "M · 5h 12%");
    EXPECT_EQ(fs::exists(mark), c.runs) << "the previous command ran";
  }
}

// Turning the hook off puts back what the hook's files keep only when no other user could have
// written them or put them in the way: from the user's own data folder in a sticky folder (as
// /tmp) the user's line comes back; a copy of the settings that another user wrote beside the
// user's own hook file is passed over, and only the kept entry comes back. A hook file that another
// user could have written (a folder another user made at the data folder's name) keeps the hook
// on: nothing of theirs goes into the settings, and nothing is taken out of them either, since
// the entry the hook replaced can't be known; the refusal says why and what to do.
TEST(StatusLineHookFiles, TurningTheHookOffPutsBackNothingAnotherUserWrote) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of other users, and running as one, need root";
  constexpr uid_t kUser = 12345;
  constexpr uid_t kOther = 23456;
  const struct {
    const char* what;
    uid_t data_owner;    // of the data folder and the hook file
    uid_t backup_owner;  // of the copy of the settings
  } cases[] = {{"the user's own data folder", kUser, kUser},
               {"another user's copy of the settings in it", kUser, kOther},
               {"another user's folder at its name", kOther, kOther}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    fs::create_directories(dir / "tmp");
    ASSERT_EQ(::chmod((dir / "tmp").c_str(), 01777), 0);
    const auto data = dir / "tmp/vigil";
    const auto settings = dir / "home/settings.json";
    const std::string command = local::hook_command_line("/opt/vigil/vigil", data / local::kHookFileName);
    const auto whose = [](uid_t owner) { return std::string(owner == kUser ? "mine" : "theirs"); };
    const std::string copy = R"({"statusLine":{"type":"command","command":")" + whose(c.backup_owner) +
                             R"("},"hooks":{"Stop":")" + whose(c.backup_owner) + "\"}}";
    dir.write("tmp/vigil/claude-statusline.json",
              R"({"previous":{"type":"command","command":")" + whose(c.data_owner) + "\"}}");
    dir.write("tmp/vigil/claude-settings.backup.json", copy);
    // The user's settings as the hook left them: put into the copy, when the copy is the user's.
    const std::string hooked = c.backup_owner == kUser ? local::hooked_settings_text(copy, command)
                                                       : local::hooked_settings_text("{}", command);
    dir.write("home/settings.json", hooked);
    for (const auto& path : {data, data / local::kHookFileName})
      ASSERT_EQ(::chown(path.c_str(), c.data_owner, c.data_owner), 0);
    ASSERT_EQ(::chown((data / local::kSettingsBackupFileName).c_str(), c.backup_owner, c.backup_owner), 0);
    ASSERT_EQ(::chmod(data.c_str(), c.data_owner == kUser ? 0700 : 0755), 0);
    for (const auto& path : {dir / "home", settings}) ASSERT_EQ(::chown(path.c_str(), kUser, kUser), 0);

    const std::string answer = test::answer_as_user(kUser, [&] {
      const auto done = local::remove_claude_hook_from_settings(settings, data);
      return done ? std::string("off") : done.error().message;
    });
    const std::string text = test::read_file(settings);
    EXPECT_EQ(text.find("theirs"), std::string::npos) << text;
    if (c.data_owner != kUser) {
      EXPECT_EQ(answer,
                "Vigil can't turn off its status-line hook: it keeps the status line it replaced in " +
                    (data / local::kHookFileName).string() +
                    ", which belongs to uid 23456, so Vigil can't tell whether that is still yours, and "
                    "won't write it back into Claude Code's settings, where Claude Code would run it. "
                    "Nothing was changed, and until then Claude Code shows only Vigil's line. Ask uid "
                    "23456 or your system administrator to give " +
                    (data / local::kHookFileName).string() +
                    " to you or to root, then turn this off; or put your own status line in place of "
                    "Vigil's in " +
                    settings.string() + " yourself.");
      EXPECT_EQ(text, hooked) << "the settings are as they were";
      continue;
    }
    EXPECT_EQ(answer, "off");
    if (c.backup_owner == kUser) {
      EXPECT_EQ(text, copy) << "the copy, byte for byte";
    } else {
      EXPECT_EQ(nlohmann::json::parse(text),
                nlohmann::json::parse(R"({"statusLine":{"type":"command","command":"mine"}})"));
    }
  }
}

// The real program in the mode with the hook file of `dir`, given the status JSON and the end of
// its input, left running; none when it could not be started or fed.
std::optional<platform::LineChild> start_mode(const test::TempDir& dir) {
  auto vigil = platform::LineChild::start(
      {.program = VIGIL_PROGRAM_PATH,
       .args = {"--claude-statusline", (dir / "claude-statusline.json").string()}});
  if (!vigil || !vigil->write(kStatus, std::chrono::steady_clock::now() + 20s)) return std::nullopt;
  vigil->close_input();
  return vigil;
}

// Claude Code kills the mode before its deadline: the previous command, in a process group of its
// own that nobody is left to kill, goes with it.
TEST(StatusLineProgram, APreviousCommandEndsWhenTheModeIsKilled) {
  test::TempDir dir;
  const auto pid_file = dir / "pid";
  set_previous(dir, "echo $$ > '" + pid_file.string() + ".tmp'; mv '" + pid_file.string() + ".tmp' '" +
                        pid_file.string() + "'; exec sleep 60");
  auto vigil = start_mode(dir);
  ASSERT_TRUE(vigil.has_value());
  const std::string command = test::wait_for_file(pid_file, 30s);
  ::kill(vigil->pid(), SIGKILL);
  vigil->stop();
  ASSERT_FALSE(command.empty()) << "the previous command did not start";
  EXPECT_TRUE(test::process_ends(command.substr(0, command.find('\n'))));
}

// What /proc tells of a process: its state letter, process group and command line.
struct ProcInfo {
  char state = '?';
  pid_t group = 0;
  std::string cmdline;
};

std::optional<ProcInfo> proc_info(const fs::path& dir) {
  std::string stat = test::read_file(dir / "stat");
  // The name in parentheses may hold anything; the fields after its last ')' are plain.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  ProcInfo info;
  pid_t parent = 0;
  std::istringstream(stat.substr(close + 1)) >> info.state >> parent >> info.group;
  info.cmdline = test::read_file(dir / "cmdline");
  return info;
}

// Every process that is still running (not a zombie waiting to be reaped): pid and its facts.
std::vector<std::pair<pid_t, ProcInfo>> running_processes() {
  std::vector<std::pair<pid_t, ProcInfo>> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto info = proc_info(it->path());
    if (info && info->state != 'Z' && info->state != 'X') out.emplace_back(std::stoi(name), *info);
  }
  return out;
}

// The process group of the running process whose command line holds `marker`; none until one
// does, within `limit`.
std::optional<pid_t> group_of_marked(const std::string& marker, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& [pid, info] : running_processes()) {
      if (info.cmdline.find(marker) != std::string::npos) return info.group;
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// The running members of `group` once every one has ended, or those still running at `limit`.
std::vector<std::string> members_left(pid_t group, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<std::string> left;
    for (const auto& [pid, info] : running_processes()) {
      if (info.group != group) continue;
      std::string shown = info.cmdline;
      std::replace(shown.begin(), shown.end(), '\0', ' ');
      left.push_back(std::to_string(pid) + " " + shown);
    }
    if (left.empty() || std::chrono::steady_clock::now() >= deadline) return left;
    std::this_thread::sleep_for(50ms);
  }
}

// Claude Code kills a status line that runs too long, with SIGKILL or SIGTERM: nothing the
// previous command started may outlive the mode, whatever the command's shape. Each command is
// marked by a comment that only its shell's command line holds; its process group is then found
// through that shell, and must empty.
TEST(StatusLineProgram, NothingThePreviousCommandStartedOutlivesTheModeWhenItIsKilled) {
  const std::vector<std::string> commands = {
      "sleep 301",       "sleep 301; echo done",   "sleep 301 & sleep 302; wait",
      "sleep 301 | cat", "(sleep 301; echo done)", "trap '' TERM HUP INT; sh -c 'sleep 301; echo done'",
  };
  int n = 0;
  for (const int signal : {SIGKILL, SIGTERM}) {
    for (const auto& command : commands) {
      const std::string marker =
          "vigil-statusline-mark-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
      SCOPED_TRACE(command + " killed by " + std::to_string(signal));
      test::TempDir dir;
      set_previous(dir, command + " # " + marker);
      auto vigil = start_mode(dir);
      ASSERT_TRUE(vigil.has_value());
      const auto group = group_of_marked(marker, 30s);
      ASSERT_TRUE(group.has_value()) << "the previous command did not start";
      // Its sleep is under way before the mode is killed.
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      auto sleeping = [&] {
        for (const auto& [pid, info] : running_processes()) {
          if (info.group == *group && info.cmdline.starts_with("sleep")) return true;
        }
        return false;
      };
      while (!sleeping() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
      ::kill(vigil->pid(), signal);
      const auto left = members_left(*group, 30s);
      vigil->stop();
      EXPECT_TRUE(left.empty()) << "still running: " << left.front();
      for (const auto& [pid, info] : running_processes()) {
        if (info.group == *group) ::kill(pid, SIGKILL);  // no stray sleeps after a failure
      }
    }
  }
}

}  // namespace
}  // namespace vigil::app::statusline
