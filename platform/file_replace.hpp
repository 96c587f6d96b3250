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
//   written, as an editor does. A link is followed as write_target's walk judges it: never one
//   that another user planted in a sticky folder anyone may write to, wherever it is on the path.
//   A path the walk can't resolve (a loop, too long a chain) is written nowhere, as the system
//   would write it nowhere; no link on it is replaced.
// - The file keeps the owner and group of the file it replaces (root's rewrite of a user's file
//   stays the user's); a writer who may not give a file away keeps what of them it may. ACLs,
//   extended attributes and other hard links to the old file are not carried over: it is a new
//   file.
// - On failure the target is as it was and no temporary file is left; the error carries the
//   system's sentence and the file it concerns (kind not_found for a missing folder that could
//   not be made, else io), or write_target's refusal, when nothing at all was written or made.
// - A write cut off before its rename (a kill, a crash, a power cut) leaves its temporary file
//   behind; the next write of the same file removes it, and remove_stale_copies
//   (platform/temporary_copy.hpp) clears a whole folder of them. Neither ever removes a copy that
//   a writer, in this process or another, is still writing, nor any file but such a copy.
#include <sys/types.h>

#include <expected>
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

// A link the walk below refuses to follow.
struct RefusedLink {
  std::filesystem::path link;    // as the walk met it: from the root, or from the working folder
  uid_t owner = 0;               // who made it
  std::filesystem::path folder;  // the sticky folder, open to anyone's writes, that holds it
};

// Why the walk found no place for a write.
struct WalkStop {
  Error error;                         // what write_target answers: its sentence names the path
  std::optional<RefusedLink> refused;  // the link it would not follow, when that is why
};

// Where a write to `path` lands, walked as the system walks a name it opens: every symbolic link
// met, at the end of the path or among its folders, leads on from its own folder (a target that
// may not exist yet). A path with no link in it is answered as it was given; one with links, from
// the root (or, for a relative one, the working folder) with no link left in what exists of it.
//
// A path the system could not resolve either fails as it would, and nothing may be written for
// it: a chain of more than 40 links, or a loop, with ELOOP ("Too many levels of symbolic links")
// naming `path`; a link that can't be read with the system's error naming that link.
//
// Every link met is judged by one rule: a link in a sticky folder that anyone may write to (as
// /tmp) is followed only when it belongs to this process's user or to the folder's owner. Anyone
// could have made any other there, at a name one of the user's links leads to, and aimed it at a
// file or folder of the user's. The rule is the one fs.protected_symlinks sets (on by default in
// Debian) but goes further: the system judges only the link at the end of a path, and follows one
// among its folders whoever made it; this walk judges them all, whatever that setting says here.
// Such a link stops the walk with `refused` set: an io error whose sentence names the link, its
// owner and its folder, and what to do.
std::expected<std::filesystem::path, WalkStop> walk_to_write_target(const std::filesystem::path& path);

// walk_to_write_target, with the stop as its error.
Result<std::filesystem::path> write_target(const std::filesystem::path& path);

}  // namespace vigil::platform
