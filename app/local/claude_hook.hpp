#pragma once
// Claude Code's status-line hook: Vigil installs itself as the command of the `statusLine` entry
// in Claude Code's settings.json, so that each refresh of Claude Code's prompt runs
//   '<vigil>' --claude-statusline '<data dir>/claude-statusline.json'
// with the status JSON on its input (app/statusline), and keeps the entry it replaced in
// claude-statusline.json to run it and to put it back. Everything here runs on the blocking pool;
// it touches Claude Code's settings.json and the hook's two files in the application data
// directory, nothing else.
//
// States, read from disk each time: Absent (no Claude Code home folder), Never set up (no
// claude-statusline.json), On (the entry is Vigil's own), Off (claude-statusline.json exists and
// the entry is not Vigil's). The start-up job turns a never set up hook on; a hook the user
// turned off stays off. Nothing is changed where the hook's own files fail the rule their readers
// hold them to (claude_hook_rule.hpp): the hook doesn't go in, nor is it brought up to date, and
// one that is on is not turned off while the entry it keeps can't be read.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace vigil {
struct ToolRoots;
}

namespace vigil::app::local {

inline constexpr const char* kNoClaudeCode = "Claude Code isn't set up on this computer.";
inline constexpr const char* kSettingsUnreadable = "Couldn't read Claude Code's settings file.";
inline constexpr const char* kSettingsInvalid =
    "Claude Code's settings file isn't valid JSON, so Vigil left it alone.";
// kClaudeSettingsMaxBytes (app/local/claude_hook_files.hpp) in words.
inline constexpr const char* kSettingsTooLarge =
    "Claude Code's settings file is too large for Vigil to change (over 4 MB), so Vigil left it alone.";
// Turning the hook off when the entry it put back would take a file under the bound past it.
inline constexpr const char* kRestoreTooLarge =
    "Putting back your earlier status line would make Claude Code's settings file larger than Vigil can "
    "change (over 4 MB), so Vigil left it as it is. To turn this off, make the file smaller or put your "
    "status line back into it yourself.";
inline constexpr const char* kBackupFailed = "Couldn't back up Claude Code's settings file.";
inline constexpr const char* kSaveFailed = "Couldn't save Claude Code's settings file.";
inline constexpr const char* kTranslocated =
    "Move Harborlume Vigil to your Applications folder first, then turn this on.";

// The answer of both hook commands, as {"detected": ..., "on": ...}, with "blocked" when set.
struct ClaudeHookStatus {
  bool detected = false;  // a Claude Code home folder was found
  bool on = false;        // its statusLine is Vigil's own; false when not detected
  // Why the switch can't change the hook now: the sentence that turning it on (while it is off) or
  // off (while it is on) would be refused with, by the rule its files are held to; none when it can.
  std::optional<std::string> blocked{};

  friend bool operator==(const ClaudeHookStatus&, const ClaudeHookStatus&) = default;
};
Json to_json(const ClaudeHookStatus& status);

// Claude Code's settings.json: the text as it is on disk (so that an edit keeps the rest of it
// byte for byte) and whether the file existed. A missing file reads as "{}\n".
struct ClaudeSettings {
  std::string text;
  bool existed = false;
};

// settings.json in the first Claude Code home folder (one that holds a `projects` folder), whether
// or not the file exists; none when Claude Code is not set up here. The first form looks the
// folders up (discover_roots).
std::optional<std::filesystem::path> claude_settings_path();
std::optional<std::filesystem::path> claude_settings_path(const ToolRoots& roots);

// Fails with kSettingsUnreadable, kSettingsTooLarge for a file of more than kClaudeSettingsMaxBytes
// (left unread), or kSettingsInvalid for anything but one JSON object (UTF-8, no comments, at most
// 128 levels deep).
Result<ClaudeSettings> read_claude_settings(const std::filesystem::path& settings_path);
// Replaces the file whole (synced, then renamed); fails with kSaveFailed, or, writing nothing,
// with kSettingsTooLarge for a text that read_claude_settings would refuse, or with the sentence of
// platform::write_target for a link on the way that another user made in a shared sticky folder.
Status save_claude_settings(const std::filesystem::path& settings_path, const ClaudeSettings& settings);

// An object whose `command` is a text containing "--claude-statusline".
bool is_own_status_line(const Json& entry);
// Whether the settings at `settings_path` hold Vigil's own entry; false on any error.
bool claude_hook_on(const std::filesystem::path& settings_path);

// The command line of the hook. Both paths are quoted for the POSIX shell that Claude Code runs
// the command with, so no file name can run code; text that is not UTF-8 has each bad byte
// replaced by U+FFFD.
std::string hook_command_line(const std::filesystem::path& executable,
                              const std::filesystem::path& hook_file);

// The edits themselves, on the text of a settings object that read_claude_settings accepted.
// hooked_settings_text: the entry set to run `command`; a user's object keeps its other members
// and its place, any other value is replaced by a new object, and a missing entry goes last.
std::string hooked_settings_text(std::string_view text, std::string_view command);
// unhooked_settings_text: Vigil's entry taken out of `text` again. `kept` is the entry the hook
// replaced (hook_backup_entry), `backup` the copy of the settings taken when the hook went in.
// When `text` is just what putting the hook into `backup` made of it and the copy's entry is the
// kept one, the answer is `backup` byte for byte. Otherwise the kept entry goes back in its place (spelled as
// in the copy when the copy still holds that value); without one the entry is removed, unless the copy shows
// a null entry, which is put back.
std::string unhooked_settings_text(std::string_view text, const std::optional<Json>& kept,
                                   const std::optional<std::string>& backup);

// Installs the hook: keeps the entry it replaces in claude-statusline.json and a byte copy of the
// settings in claude-settings.backup.json (not when the entry is already Vigil's), then points the
// entry at `executable`. Writes nothing, failing with hook_refusal's sentence, where another user
// could have a hand in either file (the entry kept there would never be run or put back); nor
// when Vigil's entry already has this command line, nor when
// the settings with it would be larger than kClaudeSettingsMaxBytes (kSettingsTooLarge), nor when
// the save would refuse a link on the way (save_claude_settings). A hook never set up that fails
// to go in stays never set up: the two files it kept are removed again, so a later start tries
// once more.
Status set_claude_hook_in_settings(const std::filesystem::path& settings_path,
                                   const std::filesystem::path& data_dir,
                                   const std::filesystem::path& executable);

// Removes the hook: the settings become what unhooked_settings_text makes of them with
// claude-statusline.json and claude-settings.backup.json, each as read_own_file reads it: one that
// another user could have written or put in the way counts as missing, so nothing of theirs goes
// into the settings, whose commands Claude Code runs. Another program's entry is left alone. The off
// state is remembered: claude-statusline.json is written (with a null `previous`) when it is missing, so no
// later start turns the hook back on. Settings that putting back the kept entry would make larger than
// kClaudeSettingsMaxBytes are not written (kRestoreTooLarge): the hook stays on. So it does, with
// unhook_refusal's sentence, when claude-statusline.json exists but fails the rule: taking Vigil's
// entry out would put nothing back, and the user's status line would be gone from the settings.
Status remove_claude_hook_from_settings(const std::filesystem::path& settings_path,
                                        const std::filesystem::path& data_dir);

// Where the hook's jobs find Claude Code and Vigil; tests put temporary folders here.
struct HookPlaces {
  std::function<std::optional<std::filesystem::path>()> claude_settings;  // claude_settings_path
  std::function<Result<std::filesystem::path>()> executable;              // the running executable
  // Why this run must change no file at all (a place of the run's through another user's link in a
  // shared folder, or a start as root with another user's home: platform/run_places.hpp); none, or
  // no function: it may.
  std::function<std::optional<std::string>()> refusal{};
};
HookPlaces system_hook_places();

// The hook's jobs, given the application data directory. They read and replace the same files,
// so they run one at a time. Thread-safe.
class ClaudeHook {
 public:
  explicit ClaudeHook(HookPlaces places);

  // claude_hook: the status, read anew, for the hook's files in `data_dir`.
  ClaudeHookStatus status(const std::filesystem::path& data_dir);
  // set_claude_hook: turns the hook on or off and answers the status read afterwards. Fails with
  // the refusal's sentence when this run may change no file, with kNoClaudeCode without a Claude
  // Code home folder, else with the step's own error.
  Result<ClaudeHookStatus> set(const std::filesystem::path& data_dir, bool enabled);
  // The start-up job: brings Vigil's entry up to date when the hook is on, turns it on when it
  // was never set up, and leaves a hook the user turned off alone. Errors are dropped; a run that
  // may change no file does nothing, nor does one where the hook's files fail the rule.
  void start_up(const std::filesystem::path& data_dir);

 private:
  ClaudeHookStatus status_locked(const std::filesystem::path& data_dir) const;
  std::optional<std::string> refused() const;

  HookPlaces places_;
  std::mutex mutex_;
};

}  // namespace vigil::app::local
