#pragma once
// The one way Vigil replaces a whole file, its own (settings.json, the price list, the autostart
// entry, the tray images) and the user's (Claude Code's settings) alike, so that a reader, another
// user or a crash never meets more of it than it should:
//
// - The bytes go to a temporary file of a new name in the target's folder (this process's id and
//   random bits: two writers, in one process or two, never share one), created exclusively and
//   never through a link, readable by its owner alone from the instant it exists. Only once the
//   bytes are in it does it take the owner and permission bits the file will keep; so at no
//   instant is it wider than the file it replaces, or than the mode asked for.
// - It is renamed over the target: a reader sees the old file or the new one, never a mix.
// - A target that is a symbolic link (dangling or not) stays one: the file it leads to is
//   written, as an editor does.
// - The file keeps the owner and group of the file it replaces (root's rewrite of a user's file
//   stays the user's); a writer who may not give a file away keeps what of them it may. ACLs,
//   extended attributes and other hard links to the old file are not carried over: it is a new
//   file.
// - On failure the target is as it was and no temporary file is left; the error carries the
//   system's sentence and the file it concerns (kind not_found for a missing folder that could
//   not be made, else io).
// - A write cut off before its rename (a kill, a crash, a power cut) leaves its temporary file
//   behind; the next write of the same file removes it, and remove_stale_copies
//   (platform/temporary_copy.hpp) clears a whole folder of them. Neither ever removes a copy that
//   a writer, in this process or another, is still writing, nor any file but such a copy.
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.hpp"

namespace vigil::platform {

enum class Durability {
  // The file, then its folder, are flushed to the disk before the call returns: after a crash
  // the old content or the new one is there, never an empty file. For anything that is kept.
  synced,
  // Replaced whole but not flushed. For a reading that the next refresh replaces anyway, where a
  // flush on every run would cost more than the run itself.
  replaced,
};

// Vigil's own files: readable and writable by the user alone.
inline constexpr std::filesystem::perms kPrivateFileMode =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

struct ReplaceOptions {
  Durability durability = Durability::synced;
  // The permission bits the file gets. None: those of `mode_of` when it is given and exists, else
  // those of the file replaced, else the usual ones for a new file (0666 less the umask).
  std::optional<std::filesystem::perms> mode = kPrivateFileMode;
  const std::filesystem::path* mode_of = nullptr;
};

// Replaces the file at `path` with `bytes` as above. Missing folders above the target are made.
Status replace_file(const std::filesystem::path& path, std::string_view bytes,
                    const ReplaceOptions& options = {});

// Where a write to `path` lands: the path itself, or where its chain of symbolic links ends (the
// last link's target, which may not exist yet). A chain of more than 40 links, or one that loops,
// ends where it was given up.
std::filesystem::path write_target(const std::filesystem::path& path);

}  // namespace vigil::platform
