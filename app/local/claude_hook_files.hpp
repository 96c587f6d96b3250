#pragma once
// The files that Claude Code's status-line hook (claude_hook.hpp) and the status-line mode
// (app/statusline) share, and the one way both replace them. The mode runs on every refresh of
// Claude Code's prompt, so this header and its source use nothing but base/ and the standard
// library.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace vigil::app::local {

// The first argument that makes the executable run as Claude Code's status-line command; a
// status-line entry whose command contains it is Vigil's own.
inline constexpr std::string_view kStatusLineFlag = "--claude-statusline";

// In the application data directory: the entry the hook replaced ({"previous": entry or null});
// the reading the mode writes beside it; the copy of Claude Code's settings taken at install.
inline constexpr std::string_view kHookFileName = "claude-statusline.json";
inline constexpr std::string_view kRateLimitsFileName = "claude-rate-limits.json";
inline constexpr std::string_view kSettingsBackupFileName = "claude-settings.backup.json";

enum class Durability {
  // Flushed to the disk before it replaces the old file: a crash leaves the old or the new
  // content, never an empty file. For files the user keeps.
  synced,
  // Replaced whole but not flushed. For a reading that the next refresh replaces anyway, where a
  // flush on every run would cost more than the run itself.
  replaced,
};

// Replaces the file at `path` whole: the bytes go to a temporary file of a name no other writer
// uses, in the target's folder, which is then renamed over the target. A reader sees the old
// file or the new one, never a mix. When `path` is a symbolic link the file it points to is
// replaced and the link stays. The new file takes the permission bits of `permissions_of` when
// given and it exists, else those of the file it replaces, else the usual ones for a new file. It
// keeps the owner and group of the file it replaces (root's rewrite of a user's file stays the
// user's); a writer who may not give a file away keeps what of them it may.
// Missing folders above the target are created. On failure the target is as it was and no
// temporary file is left; the error carries the system's sentence.
Status write_atomic(const std::filesystem::path& path, std::string_view bytes,
                    Durability durability = Durability::synced,
                    const std::filesystem::path* permissions_of = nullptr);

// The whole content of a regular file. A missing file fails with kind not_found, any other failure
// (a folder or a named pipe in the file's place included, which is never waited on) with kind io;
// both carry the system's sentence.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// The status-line entry that the hook replaced: the `previous` member of the
// claude-statusline.json at `hook_file` when that is not null. None when the file is missing,
// unreadable, not JSON, not an object, or has no (or a null) `previous`. Never fails.
std::optional<Json> read_hook_backup(const std::filesystem::path& hook_file);

}  // namespace vigil::app::local
