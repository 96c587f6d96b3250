#pragma once
// The files that Claude Code's status-line hook (claude_hook.hpp) and the status-line mode
// (app/statusline) share. The mode runs on every refresh of Claude Code's prompt, so this header
// and its source use nothing but base/, platform::replace_file, platform::read_small_file,
// platform::read_owned_file and the standard library.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace vigil::platform {
class HandJudge;
}

namespace vigil::app::local {

// The first argument that makes the executable run as Claude Code's status-line command; a
// status-line entry whose command contains it is Vigil's own.
inline constexpr std::string_view kStatusLineFlag = "--claude-statusline";

// In the application data directory: the entry the hook replaced ({"previous": entry or null});
// the reading the mode writes beside it; the copy of Claude Code's settings taken at install.
inline constexpr std::string_view kHookFileName = "claude-statusline.json";
inline constexpr std::string_view kRateLimitsFileName = "claude-rate-limits.json";
inline constexpr std::string_view kSettingsBackupFileName = "claude-settings.backup.json";

// Replaces the reading at `path` (kRateLimitsFileName) with platform::replace_file: whole and
// private, but not flushed, as the next refresh replaces it anyway and a flush on every run would
// cost more than the run itself.
Status write_rate_limits(const std::filesystem::path& path, std::string_view json);

// Claude Code's settings hold a few kilobytes: a file larger than this (bytes; 4 MiB) is refused
// unread, so that the hook never rewrites a file it did not read whole. The hook's own files, the
// copy of the settings among them, are held to it too.
inline constexpr std::uintmax_t kClaudeSettingsMaxBytes = 4 * 1024 * 1024;

// The whole content of a regular file of at most kClaudeSettingsMaxBytes (platform/small_file.hpp:
// never waited on). A missing file fails with kind not_found, a larger one with kind invalid_input,
// any other failure (a folder or a named pipe in the file's place included) with kind io; each
// carries a sentence that says why.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// The whole content of one of the hook's own files (kHookFileName, kSettingsBackupFileName), of at
// most kClaudeSettingsMaxBytes, when no other user could have written it or put it in the way
// (platform/owned_file.hpp): what it holds is run as the user's status line, or written back into
// the user's Claude Code settings, where Claude Code runs the commands it names. None when it is
// missing, unreadable or larger, or another user could have had a hand in it: a link they made in
// a shared folder as /tmp, a folder of theirs at a name its path names (a configuration folder in
// /tmp that went at a reboot), a file or folder of theirs or one they may write.
// `judge`, when given, is shared with what else the run judges (platform/others_hand.hpp).
std::optional<std::string> read_own_file(const std::filesystem::path& path,
                                         platform::HandJudge* judge = nullptr);

// The status-line entry that the hook replaced, from the text of claude-statusline.json (as
// read_own_file reads it): its `previous` member when that is not null. None when the text is not
// JSON, not an object, or has no (or a null) `previous`. Never fails.
std::optional<Json> hook_backup_entry(std::string_view text);

}  // namespace vigil::app::local
