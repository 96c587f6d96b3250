// Claude Code's status-line hook on real files in a temporary folder: what turning it on and off
// does to Claude Code's settings and to the hook's own files, the start-up job across restarts,
// and the installed command line run by a real shell.
#include "app/local/claude_hook.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/local/claude_hook_files.hpp"
#include "platform/file_replace.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "support/unreplaceable.hpp"

namespace vigil::app::local {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ClaudeHookTest : public ::testing::Test {
 protected:
  ClaudeHookTest() { fs::create_directories(home()); }

  fs::path home() const { return dir_ / "claude"; }
  fs::path settings() const { return home() / "settings.json"; }
  fs::path data() const { return dir_ / "data"; }
  fs::path hook_file() const { return data() / "claude-statusline.json"; }
  fs::path backup() const { return data() / "claude-settings.backup.json"; }

  // A fresh hook each time: as after a restart of Vigil, nothing is kept in memory.
  ClaudeHook hook() {
    return ClaudeHook(
        {.claude_settings = [this] { return claude_found_ ? std::optional(settings()) : std::nullopt; },
         .executable = [this]() -> Result<fs::path> { return executable_; }});
  }
  std::string command() const { return hook_command_line(executable_, hook_file()); }
  std::string settings_text() const { return test::read_file(settings()); }
  Json settings_json() const { return Json::parse(settings_text()); }
  void write_settings(const std::string& text) const { test::write_file(settings(), text); }

  // Every file below the temporary folder: no temporary file may be left behind.
  std::vector<std::string> stray_files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
      if (e.path().string().find(".hld-") != std::string::npos) out.push_back(e.path().string());
    }
    return out;
  }

  test::TempDir dir_;
  bool claude_found_ = true;
  fs::path executable_ = "/opt/vigil/vigil";
};

const ClaudeHookStatus kOn{.detected = true, .on = true};
const ClaudeHookStatus kOff{.detected = true, .on = false};

// The sentence a change of the hook was refused with; "none" when it went through.
std::string refused_with(const Result<ClaudeHookStatus>& set) {
  return set ? std::string("none") : set.error().message;
}

TEST_F(ClaudeHookTest, AHomeWithoutSettingsGetsAFileHoldingOnlyTheEntry) {
  EXPECT_EQ(hook().set(data(), true), kOn);
  EXPECT_EQ(settings_text(), "{\n  \"statusLine\": {\n    \"type\": \"command\",\n    \"command\": " +
                                 Json(command()).dump() + "\n  }\n}\n");
  EXPECT_FALSE(fs::exists(backup()));
  EXPECT_EQ(test::read_file(hook_file()), R"({"previous":null})");

  EXPECT_EQ(hook().set(data(), false), kOff);
  EXPECT_EQ(settings_text(), "{}\n");
  EXPECT_TRUE(stray_files().empty());
}

// The user's file, with its own layout, spellings and member order, comes back byte for byte.
TEST_F(ClaudeHookTest, OnAndOffRestoresTheSettingsByteForByte) {
  struct Case {
    std::string name;
    std::string original;
  };
  const std::vector<Case> cases = {
      {"no entry",
       "{\n    \"model\": \"opus\",\n    \"n\": 1.50e3,\n    \"s\": \"caf\\u00e9 \xC3\xA9\"\n}\n"},
      {"the user's object with its own members",
       "{\n  \"statusLine\": {\"type\": \"command\",  \"command\": \"~/bin/line.sh\", \"padding\": 0},\n"
       "  \"permissions\": {\"allow\": []}\n}"},
      {"a text entry", "{\"statusLine\": \"echo hi\", \"theme\": \"dark\"}"},
      {"an entry that is not an object or text", "{\n\t\"statusLine\": [1, 2.0],\n\t\"x\": null\n}\n"},
      {"an empty object with space inside", "{ }"},
      {"an empty object over lines", "\xEF\xBB\xBF {\n\n}\n"},
      {"a null entry", "{\"statusLine\" :  null, \"a\": 1}\n"},
      {"the only member, null", "{\"statusLine\":null}"},
  };
  for (const Case& c : cases) {
    fs::remove_all(data());
    write_settings(c.original);
    const Json before = Json::parse(c.original);
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(hook().set(data(), true), kOn) << c.name;
      const Json on = settings_json();
      EXPECT_EQ(on["statusLine"]["command"], command()) << c.name;
      EXPECT_EQ(on["statusLine"]["type"], "command") << c.name;
      // Every other member keeps its value and its place.
      Json others = on;
      others.erase("statusLine");
      Json expected = before;
      expected.erase("statusLine");
      EXPECT_EQ(others, expected) << c.name;
      if (before.contains("statusLine") && before["statusLine"].is_object()) {
        EXPECT_EQ(on["statusLine"]["padding"], 0) << c.name;
        EXPECT_EQ(on.begin().key(), "statusLine") << c.name;  // kept in its place
      }
      EXPECT_EQ(test::read_file(backup()), c.original) << c.name;
      EXPECT_EQ(Json::parse(test::read_file(hook_file()))["previous"],
                before.value("statusLine", Json(nullptr)))
          << c.name;

      ASSERT_EQ(hook().set(data(), false), kOff) << c.name;
      EXPECT_EQ(settings_text(), c.original) << c.name << " round " << round;
    }
  }
  EXPECT_TRUE(stray_files().empty());
}

// Claude Code changed other settings while the hook was on: the user's null entry still comes
// back, and a missing one stays missing.
TEST_F(ClaudeHookTest, OffAfterOtherChangesPutsBackANullEntryButAddsNone) {
  for (const bool had_null : {true, false}) {
    fs::remove_all(data());
    write_settings(had_null ? R"({"statusLine": null, "model": "opus"})" : R"({"model": "opus"})");
    ASSERT_EQ(hook().set(data(), true), kOn);
    write_settings(std::string(R"({"statusLine": )") + settings_json()["statusLine"].dump() +
                   R"(, "model": "sonnet"})");
    ASSERT_EQ(hook().set(data(), false), kOff);
    EXPECT_EQ(settings_text(),
              had_null ? R"({"statusLine": null, "model": "sonnet"})" : R"({"model": "sonnet"})");
  }
}

TEST_F(ClaudeHookTest, VigilsOwnEntryIsOnlyEverRewrittenWhenItsCommandLineChanged) {
  write_settings(R"({"statusLine": {"type": "command", "command": "my-line"}})");
  ASSERT_EQ(hook().set(data(), true), kOn);
  const std::string hook_text = test::read_file(hook_file());
  const std::string backup_text = test::read_file(backup());

  // The same command line, whatever the type says: nothing is written, not even the backup.
  auto entry = settings_json();
  entry["statusLine"]["type"] = "other";
  write_settings(entry.dump());
  fs::remove(backup());
  const auto written = fs::last_write_time(settings());
  EXPECT_EQ(hook().set(data(), true), kOn);
  EXPECT_EQ(fs::last_write_time(settings()), written);
  EXPECT_FALSE(fs::exists(backup()));
  test::write_file(backup(), backup_text);

  // Vigil moved: only the command changes; the user's entry stays in the hook file.
  executable_ = "/usr/local/bin/vigil";
  EXPECT_EQ(hook().set(data(), true), kOn);
  EXPECT_EQ(settings_json()["statusLine"]["command"], command());
  EXPECT_EQ(settings_json()["statusLine"]["type"], "command");
  EXPECT_EQ(test::read_file(hook_file()), hook_text);
  EXPECT_EQ(test::read_file(backup()), backup_text);

  // Off puts the user's entry back.
  EXPECT_EQ(hook().set(data(), false), kOff);
  EXPECT_EQ(settings_json()["statusLine"], Json::object({{"type", "command"}, {"command", "my-line"}}));
}

// Someone else's entry that merely mentions the flag counts as Vigil's own.
TEST_F(ClaudeHookTest, AnEntryMentioningTheFlagIsTreatedAsVigils) {
  write_settings(R"({"statusLine": {"command": "other --claude-statusline x"}})");
  EXPECT_EQ(hook().status(data()), kOn);
  EXPECT_EQ(hook().set(data(), true), kOn);
  EXPECT_FALSE(fs::exists(hook_file()));
  EXPECT_FALSE(fs::exists(backup()));
  EXPECT_EQ(settings_json()["statusLine"], Json::object({{"command", command()}, {"type", "command"}}));
  // Turning off without a kept entry removes it.
  EXPECT_EQ(hook().set(data(), false), kOff);
  EXPECT_EQ(settings_json(), Json::object());
}

TEST_F(ClaudeHookTest, TurningOffWithoutAUsableKeptEntryRemovesTheEntry) {
  for (const std::string kept : {"", "not json", "[]", R"({"previous":null})"}) {
    fs::remove_all(data());
    write_settings(R"({"a": 1, "statusLine": {"type": "command", "command": "x --claude-statusline y"}})");
    if (!kept.empty()) test::write_file(hook_file(), kept);
    EXPECT_EQ(hook().set(data(), false), kOff) << kept;
    EXPECT_EQ(settings_text(), R"({"a": 1})") << kept;
    EXPECT_TRUE(fs::exists(hook_file())) << kept;
  }
}

TEST_F(ClaudeHookTest, TurningOffLeavesSomeoneElsesEntryAlone) {
  const std::string original = R"({"statusLine": {"command": "theirs"}})";
  write_settings(original);
  test::write_file(hook_file(), R"({"previous":{"command":"older"}})");
  EXPECT_EQ(hook().set(data(), false), kOff);
  EXPECT_EQ(settings_text(), original);
  EXPECT_EQ(test::read_file(hook_file()), R"({"previous":{"command":"older"}})");
}

TEST_F(ClaudeHookTest, ASettingsFileVigilCannotReadAsAnObjectIsLeftUntouched) {
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  for (const std::string& bad : std::vector<std::string>{"[]", "{\"a\": 1 // note\n}", "", "{\"a\": 1,}",
                                                         "{\"a\": \"\xff\"}", "{\"a\": " + deep + "}"}) {
    write_settings(bad);
    EXPECT_EQ(hook().set(data(), true).error().message, kSettingsInvalid) << bad;
    EXPECT_EQ(hook().set(data(), false).error().message, kSettingsInvalid) << bad;
    EXPECT_EQ(hook().status(data()), kOff) << bad;
    EXPECT_EQ(settings_text(), bad);
  }
  // 128 levels are still read.
  write_settings("{\"a\": " + std::string(127, '[') + std::string(127, ']') + "}");
  EXPECT_EQ(hook().set(data(), true), kOn);
}

// A settings file larger than the bound is never read whole, so never rewritten: neither way, nor
// by the start-up job, and nothing of it is copied. Nor does the hook make a file past the bound,
// which it could not read back to take its entry out again.
TEST_F(ClaudeHookTest, ASettingsFileLargerThanTheBoundIsRefusedAndLeftUntouched) {
  const auto of_size = [](std::uintmax_t size) {
    std::string text = R"({"statusLine": {"command": "mine"}, "padding": ")";
    text.resize(size - 2, 'x');
    return text + "\"}";
  };
  const auto refusal = [](const Result<ClaudeHookStatus>& set) {
    return set ? std::string("none") : set.error().message;
  };
  struct Case {
    const char* name;
    std::uintmax_t size;
    bool hooked;
  };
  const Case cases[] = {
      {"one byte past the bound", kClaudeSettingsMaxBytes + 1, false},
      {"at the bound, past it with Vigil's entry", kClaudeSettingsMaxBytes, false},
      {"room for Vigil's entry", kClaudeSettingsMaxBytes - 1024, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data());
    const std::string original = of_size(c.size);
    write_settings(original);
    hook().start_up(data());
    if (c.hooked) {
      EXPECT_EQ(hook().status(data()), kOn);
      EXPECT_EQ(hook().set(data(), false), kOff);
    } else {
      EXPECT_EQ(refusal(hook().set(data(), true)), kSettingsTooLarge);
      EXPECT_EQ(hook().status(data()), kOff);
      EXPECT_FALSE(fs::exists(backup()));
      EXPECT_FALSE(fs::exists(hook_file()));
    }
    EXPECT_TRUE(settings_text() == original) << "the file is as it was";
  }
  write_settings(of_size(kClaudeSettingsMaxBytes + 1));
  EXPECT_EQ(refusal(hook().set(data(), false)), kSettingsTooLarge);
}

// The user's own status line, long but within the bound, went out when the hook went in; the
// settings grew meanwhile, so putting it back would take them past the bound. Turning the hook off
// is refused with that reason (the file itself is under the bound), writes nothing and keeps
// everything the hook needs to put the line back once there is room.
TEST_F(ClaudeHookTest, TurningOffIsRefusedWhenPuttingBackTheUsersLineWouldPassTheBound) {
  const std::string original = R"({"statusLine": {"type": "command", "command": "echo )" +
                               std::string(3 * 1024 * 1024, 'x') + R"("}})";
  write_settings(original);
  ASSERT_EQ(hook().set(data(), true), kOn);
  const std::string hooked = settings_text();
  const std::string kept = test::read_file(hook_file());

  Json grown = settings_json();
  grown["notes"] = std::string(2 * 1024 * 1024, 'n');
  const std::string larger = grown.dump(2);
  ASSERT_LE(larger.size(), kClaudeSettingsMaxBytes);
  write_settings(larger);
  const auto off = hook().set(data(), false);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().message, kRestoreTooLarge);
  EXPECT_TRUE(settings_text() == larger) << "the file is as it was";
  EXPECT_EQ(hook().status(data()), kOn);
  EXPECT_TRUE(test::read_file(hook_file()) == kept);
  EXPECT_TRUE(test::read_file(backup()) == original);

  // With room made, the line comes back.
  write_settings(hooked);
  EXPECT_EQ(hook().set(data(), false), kOff);
  EXPECT_TRUE(settings_text() == original);
}

// Where the hook's own files would fail the rule their readers hold them to (another user's folder
// above them, one that others may write, a copy of the settings that others may write, a link
// another user made in a shared folder), the hook doesn't go in: the start-up job and the switch
// leave Claude Code's settings byte for byte as they were and keep nothing, and the status and the
// switch's refusal say why, what to do, and offer chmod only for what is the user's own. Where
// they pass, the hook goes in as before.
TEST_F(ClaudeHookTest, TheHookGoesInOnlyWhereItsOwnFilesPassTheRule) {
  const bool root = ::geteuid() == 0;
  const fs::path disk = dir_ / "disk";
  const fs::path sticky = dir_ / "sticky";
  const std::string unchanged =
      ", and Vigil never runs or puts back what another user could have changed. Nothing was changed: Claude "
      "Code's settings are as they were. ";
  const auto keeps_line_in = [](const fs::path& data_dir) {
    return "Vigil can't add its status-line hook to Claude Code: it would keep your status line in " +
           (data_dir / "claude-statusline.json").string();
  };
  const struct {
    const char* what;
    bool needs_root;
    fs::path data_dir;
    std::function<void()> arrange;
    std::string says;  // empty: the hook goes in
  } cases[] = {
      {"a folder of another user's above, that the user may not write", true, disk / "robin" / "data",
       [&] {
         fs::create_directories(disk / "robin");
         ASSERT_EQ(::chown(disk.c_str(), 23456, 23456), 0);
         fs::permissions(disk, fs::perms(0755));
       },
       keeps_line_in(disk / "robin" / "data") + ", which lies in " + disk.string() +
           ", a folder of uid 23456's" + unchanged + "Ask uid 23456 or your system administrator to give " +
           disk.string() + " to you or to root, then turn this on."},
      {"a folder of the user's that others may write, above", false, disk / "robin" / "data",
       [&] {
         fs::create_directories(disk / "robin");
         fs::permissions(disk, fs::perms(0777));
       },
       keeps_line_in(disk / "robin" / "data") + ", and other users may write to " + disk.string() +
           " on its path (mode 0777)" + unchanged + "Run chmod go-w " + disk.string() +
           ", then turn this on."},
      {"a folder of the user's that a group of others may write, above", true, disk / "robin" / "data",
       [&] {
         fs::create_directories(disk / "robin");
         ASSERT_EQ(::chown(disk.c_str(), ::geteuid(), 23456), 0);
         fs::permissions(disk, fs::perms(0775));
       },
       keeps_line_in(disk / "robin" / "data") + ", and other users may write to " + disk.string() +
           " on its path (mode 0775)" + unchanged + "Run chmod go-w " + disk.string() +
           ", then turn this on."},
      {"a copy of the settings that others may write", false, dir_ / "own" / "data",
       [&] {
         test::write_file(dir_ / "own" / "data" / "claude-settings.backup.json", "{}");
         fs::permissions(dir_ / "own" / "data" / "claude-settings.backup.json", fs::perms(0666));
       },
       "Vigil can't add its status-line hook to Claude Code: it would keep a copy of Claude Code's settings "
       "in " +
           (dir_ / "own" / "data" / "claude-settings.backup.json").string() +
           ", which other users may write to (mode 0666)" + unchanged + "Run chmod go-w " +
           (dir_ / "own" / "data" / "claude-settings.backup.json").string() + ", then turn this on."},
      {"a link another user made in a shared folder", true, sticky / "config" / "data",
       [&] {
         fs::create_directories(dir_ / "config");
         fs::create_directories(sticky);
         fs::permissions(sticky, fs::perms(01777));
         fs::create_symlink(dir_ / "config", sticky / "config");
         ASSERT_EQ(::lchown((sticky / "config").c_str(), 23456, 23456), 0);
       },
       keeps_line_in(sticky / "config" / "data") + ", whose path goes through " +
           (sticky / "config").string() + ", a symbolic link that uid 23456 made in " + sticky.string() +
           ", a sticky folder anyone may write to" + unchanged +
           "Keep Vigil's data folder on a path that follows no link but your own or root's, then turn this "
           "on."},
      {"the user's own folders", false, dir_ / "own" / "data", [] {}, ""},
  };
  const std::string original =
      "{\n  \"statusLine\": {\"type\": \"command\", \"command\": \"~/bin/line.sh\"}\n}\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !root) continue;
    for (const char* folder : {"disk", "sticky", "config", "own"}) fs::remove_all(dir_ / folder);
    c.arrange();
    if (HasFatalFailure()) return;
    write_settings(original);
    const fs::path hook_file = c.data_dir / kHookFileName;
    const fs::path backup_file = c.data_dir / kSettingsBackupFileName;
    const bool had_backup = fs::exists(backup_file);

    hook().start_up(c.data_dir);
    if (c.says.empty()) {
      EXPECT_EQ(hook().status(c.data_dir), kOn);
      EXPECT_EQ(Json::parse(test::read_file(hook_file))["previous"]["command"], "~/bin/line.sh");
      continue;
    }
    EXPECT_TRUE(settings_text() == original) << "Claude Code's settings are as they were";
    EXPECT_FALSE(fs::exists(hook_file)) << "the hook counts as never set up";
    EXPECT_EQ(fs::exists(backup_file), had_backup);
    EXPECT_EQ(hook().status(c.data_dir),
              (ClaudeHookStatus{.detected = true, .on = false, .blocked = c.says}));
    EXPECT_EQ(refused_with(hook().set(c.data_dir, true)), c.says);
    EXPECT_TRUE(settings_text() == original);
    EXPECT_FALSE(fs::exists(hook_file));
  }
}

// The hook went in while its files passed; then the folder above them became another user's, or
// open to others' writes. The kept entry can't be read under the rule any more, so turning the
// hook off would put nothing back: it is refused, with a sentence that says why and what to do,
// and so is bringing the entry up to date at a start (Vigil moved). Nothing changes, and the
// status says the same. Once the folder is mended, turning off puts the user's line back.
TEST_F(ClaudeHookTest, AHookWhoseKeptEntryNoLongerPassesStaysOnAndSaysWhy) {
  const fs::path disk = dir_ / "disk";
  const fs::path data_dir = disk / "robin" / "data";
  const fs::path hook_file = data_dir / kHookFileName;
  const std::string tail =
      ", so Vigil can't tell whether that is still yours, and won't write it back into "
      "Claude Code's settings, where Claude Code would run it. Nothing was changed, and "
      "until then Claude Code shows only Vigil's line. ";
  const std::string by_hand = ", then turn this off; or put your own status line in place of Vigil's in " +
                              settings().string() + " yourself.";
  const struct {
    const char* what;
    bool needs_root;
    std::function<void()> change;
    std::function<void()> mend;
    std::string says;
  } cases[] = {
      {"given to another user", true, [&] { ASSERT_EQ(::chown(disk.c_str(), 23456, 23456), 0); },
       [&] { ASSERT_EQ(::chown(disk.c_str(), ::geteuid(), ::getegid()), 0); },
       "Vigil can't turn off its status-line hook: it keeps the status line it replaced in " +
           hook_file.string() + ", which lies in " + disk.string() + ", a folder of uid 23456's" + tail +
           "Ask uid 23456 or your system administrator to give " + disk.string() + " to you or to root" +
           by_hand},
      {"opened to others' writes", false, [&] { fs::permissions(disk, fs::perms(0777)); },
       [&] { fs::permissions(disk, fs::perms(0755)); },
       "Vigil can't turn off its status-line hook: it keeps the status line it replaced in " +
           hook_file.string() + ", and other users may write to " + disk.string() +
           " on its path (mode 0777)" + tail + "Run chmod go-w " + disk.string() + by_hand},
  };
  const std::string original = "{\"statusLine\": {\"type\": \"command\", \"command\": \"~/bin/line.sh\"}}";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;
    fs::remove_all(disk);
    fs::create_directories(disk / "robin");
    fs::permissions(disk, fs::perms(0755));
    write_settings(original);
    executable_ = "/opt/vigil/vigil";
    ASSERT_EQ(hook().set(data_dir, true), kOn);
    const std::string hooked = settings_text();
    const std::string kept = test::read_file(hook_file);

    c.change();
    EXPECT_EQ(hook().status(data_dir), (ClaudeHookStatus{.detected = true, .on = true, .blocked = c.says}));
    EXPECT_EQ(refused_with(hook().set(data_dir, false)), c.says);
    executable_ = "/moved/vigil";
    hook().start_up(data_dir);
    EXPECT_FALSE(hook().set(data_dir, true));
    EXPECT_TRUE(settings_text() == hooked) << "Claude Code's settings are as they were";
    EXPECT_TRUE(test::read_file(hook_file) == kept);

    c.mend();
    EXPECT_EQ(hook().set(data_dir, false), kOff);
    EXPECT_TRUE(settings_text() == original);
  }
}

TEST_F(ClaudeHookTest, FailuresNameTheirCause) {
  claude_found_ = false;
  EXPECT_EQ(hook().status(data()), ClaudeHookStatus{});
  EXPECT_EQ(to_json(hook().status(data())).dump(), R"({"detected":false,"on":false})");
  EXPECT_EQ(hook().set(data(), true).error().message, kNoClaudeCode);
  EXPECT_EQ(hook().set(data(), false).error().message, kNoClaudeCode);
  hook().start_up(data());
  EXPECT_FALSE(fs::exists(settings()));
  claude_found_ = true;

  executable_ = "/private/var/folders/AppTranslocation/x/vigil";
  EXPECT_EQ(hook().set(data(), true).error().message, kTranslocated);
  executable_ = "/opt/vigil/vigil";

  write_settings("{}");
  fs::remove(settings());
  fs::create_directories(settings());  // a folder where the file should be
  EXPECT_EQ(hook().set(data(), true).error().message, kSettingsUnreadable);
  fs::remove(settings());
  ASSERT_EQ(::mkfifo(settings().c_str(), 0600), 0);  // a named pipe: refused, not waited on
  EXPECT_EQ(hook().set(data(), true).error().message, kSettingsUnreadable);
  EXPECT_EQ(fs::status(settings()).type(), fs::file_type::fifo);
  fs::remove(settings());

  test::write_file(data(), "a file where the data folder should be");
  const auto error = hook().set(data(), true).error();
  EXPECT_EQ(error.kind, ErrorKind::io);
  EXPECT_FALSE(fs::exists(settings()));
  EXPECT_EQ(to_json(kOn).dump(), R"({"detected":true,"on":true})");
}

// The start-up job turns a never set up hook on, keeps an on hook up to date, and never turns
// back on a hook the user turned off, however it was turned off.
TEST_F(ClaudeHookTest, OnOffOnAcrossRestarts) {
  write_settings(R"({"statusLine": {"command": "mine"}})");
  hook().start_up(data());
  EXPECT_EQ(hook().status(data()), kOn);

  EXPECT_EQ(hook().set(data(), false), kOff);
  hook().start_up(data());
  hook().start_up(data());
  EXPECT_EQ(hook().status(data()), kOff);
  EXPECT_EQ(settings_json()["statusLine"]["command"], "mine");

  EXPECT_EQ(hook().set(data(), true), kOn);
  executable_ = "/moved/vigil";
  hook().start_up(data());
  EXPECT_EQ(settings_json()["statusLine"]["command"], command());

  // The hook file went missing while the hook was on, then the user turned the hook off: the off
  // state is still remembered.
  fs::remove(hook_file());
  EXPECT_EQ(hook().set(data(), false), kOff);
  EXPECT_FALSE(settings_json().contains("statusLine"));
  hook().start_up(data());
  EXPECT_EQ(hook().status(data()), kOff);

  // Turned off while Claude Code showed someone else's entry and the hook was never set up.
  fs::remove_all(data());
  write_settings(R"({"statusLine": {"command": "theirs"}})");
  EXPECT_EQ(hook().set(data(), false), kOff);
  hook().start_up(data());
  EXPECT_EQ(settings_json()["statusLine"]["command"], "theirs");
}

TEST_F(ClaudeHookTest, ALinkedSettingsFileIsReplacedWhereItPointsAndItsPermissionsCarryOver) {
  const fs::path real = dir_ / "dotfiles" / "claude-settings.json";
  test::write_file(real, "{\"a\": 1}\n");
  ::chmod(real.c_str(), 0600);
  fs::create_symlink(real, settings());
  EXPECT_EQ(hook().set(data(), true), kOn);
  EXPECT_TRUE(fs::is_symlink(settings()));
  EXPECT_EQ(Json::parse(test::read_file(real))["statusLine"]["command"], command());
  const auto private_file = fs::perms::owner_read | fs::perms::owner_write;
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, private_file);
  // The backup copy is no more readable than the settings it copies.
  EXPECT_EQ(fs::status(backup()).permissions() & fs::perms::all, private_file);
  EXPECT_TRUE(stray_files().empty());
}

// Claude Code's settings are a link into a shared sticky folder (as /tmp), where another user made
// a link that leads into the user's own files: to a folder of theirs, met among the folders of the
// path, which the system follows whoever made it, so the settings read as the user's; or to a file
// of theirs, at the end of the path, which the system refuses to follow where fs.protected_symlinks
// is on, so they can't even be read there. Turning the hook on, or the start-up job, writes nothing
// anywhere, keeps nothing that counts the hook as set up, and says which link it would not follow.
// Once the user makes their settings lead to a file of their own, the next start turns the hook on.
TEST_F(ClaudeHookTest, ALinkAnotherUserMadeInASharedFolderIsNotWrittenThrough) {
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user's needs root to make";
  const bool system_refuses_last_link = test::read_file("/proc/sys/fs/protected_symlinks").starts_with("1");
  const struct {
    const char* what;
    const char* planted;   // the name of the other user's link in the shared folder
    fs::path settings_to;  // where the settings' own link leads, from their folder
    fs::path planted_to;   // where the planted link leads
    bool readable;         // whether the settings read through both links
  } cases[] = {
      {"a folder link among the path's folders", "folder", "../shared/folder/notes.json", "../notes", true},
      {"a file link at the end of the path", "x.json", "../shared/x.json", "../notes/notes.json",
       !system_refuses_last_link},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "shared");
    fs::remove_all(dir_ / "notes");
    fs::remove_all(data());
    fs::remove(settings());
    const fs::path shared = dir_ / "shared";
    const fs::path notes = dir_ / "notes" / "notes.json";
    const fs::path planted = shared / c.planted;
    test::write_file(notes, "{\"mine\": true}\n");
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    fs::create_symlink(c.settings_to, settings());
    fs::create_symlink(c.planted_to, planted);
    ASSERT_EQ(::lchown(planted.c_str(), 23456, 23456), 0);

    hook().start_up(data());
    const auto refused = hook().set(data(), true);
    ASSERT_FALSE(refused);
    if (c.readable) {
      EXPECT_TRUE(refused.error().message.starts_with("Vigil wrote nothing through " + planted.string()))
          << refused.error().message;
    } else {
      EXPECT_EQ(refused.error().message, kSettingsUnreadable);
    }
    EXPECT_EQ(test::read_file(notes), "{\"mine\": true}\n");
    EXPECT_FALSE(fs::exists(hook_file())) << "the hook counts as never set up";
    EXPECT_FALSE(fs::exists(backup()));
    EXPECT_TRUE(stray_files().empty());

    // The user makes the link lead to a file of their own.
    fs::remove(settings());
    fs::create_symlink("../notes/notes.json", settings());
    hook().start_up(data());
    EXPECT_EQ(hook().status(data()), kOn);
    EXPECT_EQ(Json::parse(test::read_file(notes))["mine"], true);
  }
}

// A save of the settings that fails for any reason (here a full disk) leaves a hook that was never
// set up as it was, so the next start, or the switch, tries again; one the user turned off stays off.
TEST_F(ClaudeHookTest, AHookThatFailsToGoInStaysNeverSetUp) {
  write_settings(R"({"statusLine": {"command": "mine"}})");
  {
    const test::Unreplaceable full(settings());
    hook().start_up(data());
    EXPECT_EQ(hook().set(data(), true).error().message, kSaveFailed);
  }
  EXPECT_EQ(settings_json()["statusLine"]["command"], "mine");
  EXPECT_FALSE(fs::exists(hook_file())) << "the hook counts as never set up";
  EXPECT_FALSE(fs::exists(backup()));
  hook().start_up(data());
  EXPECT_EQ(hook().status(data()), kOn);

  EXPECT_EQ(hook().set(data(), false), kOff);
  {
    const test::Unreplaceable full(settings());
    EXPECT_EQ(hook().set(data(), true).error().message, kSaveFailed);
  }
  hook().start_up(data());
  EXPECT_EQ(hook().status(data()), kOff) << "turned off by the user, and still off";
  EXPECT_TRUE(fs::exists(hook_file()));
  EXPECT_TRUE(stray_files().empty());
}

// Hook jobs of one process run one at a time and never share a temporary file: whatever the
// interleaving, every job succeeds and the files stay whole.
TEST_F(ClaudeHookTest, JobsRunningAtOnceLeaveWholeFiles) {
  write_settings("{\n  \"a\": 1\n}\n");
  ClaudeHook shared = hook();
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        if ((i + t) % 3 == 2) {
          shared.start_up(data());
        } else if (!shared.set(data(), (i + t) % 3 == 0)) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(settings_json()["a"], 1);
  EXPECT_TRUE(stray_files().empty());
  EXPECT_EQ(shared.set(data(), false), kOff);
  EXPECT_EQ(settings_text(), "{\n  \"a\": 1\n}\n");
}

TEST_F(ClaudeHookTest, WritersOfOneFileInOneProcessUseTheirOwnTemporaryFiles) {
  const fs::path target = data() / "claude-rate-limits.json";
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string content(1000 + t, static_cast<char>('a' + t));
      for (int i = 0; i < 50; ++i) {
        if (!platform::replace_file(target, content, {.durability = platform::Durability::replaced}))
          ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  const std::string last = test::read_file(target);
  ASSERT_GE(last.size(), 1000u);
  EXPECT_EQ(last, std::string(last.size(), last[0]));
  EXPECT_TRUE(stray_files().empty());
}

// Folder names with quotes, dollars and backquotes stay names: the shell Claude Code runs the
// command line with starts the real Vigil with the right file and runs nothing else.
TEST_F(ClaudeHookTest, TheInstalledCommandLineRunsVigilWhateverThePathsHold) {
  const fs::path odd = dir_ / "it's \"$(touch pwned)\" `touch pwned2` $HOME; touch pwned3 \\";
  fs::create_directories(odd / "bin");
  executable_ = odd / "bin" / "vigil";
  fs::create_symlink(VIGIL_PROGRAM_PATH, executable_);
  ClaudeHook weird({.claude_settings = [this] { return std::optional(settings()); },
                    .executable = [this]() -> Result<fs::path> { return executable_; }});
  write_settings(R"({"statusLine": {"type": "command", "command": "printf 'previous:'; cat"}})");
  ASSERT_EQ(weird.set(odd / "data", true), kOn);

  const std::string line = settings_json()["statusLine"]["command"];
  const std::string status = R"({"rate_limits":{"five_hour":{"used_percentage":7}}})";
  const auto run = platform::run_process(
      {.program = "/bin/sh", .args = {"-c", line}, .env = std::nullopt, .timeout = 20s, .input = status});
  EXPECT_TRUE(run.succeeded());
  EXPECT_EQ(run.output, "previous:" + status);
  EXPECT_TRUE(test::read_file(odd / "data" / "claude-rate-limits.json")
                  .starts_with(R"({"five_hour":{"used_percentage":7.0)"));
  for (const char* name : {"pwned", "pwned2", "pwned3"}) {
    EXPECT_FALSE(fs::exists(fs::current_path() / name)) << name;
    EXPECT_FALSE(fs::exists(odd / "data" / name)) << name;
  }
}

}  // namespace
}  // namespace vigil::app::local
