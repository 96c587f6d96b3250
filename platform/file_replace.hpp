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
//   that another user (not root) made, wherever it is on the path.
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
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/small_file.hpp"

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
  std::filesystem::path folder;  // the folder that holds it
  uid_t folder_owner = 0;
  mode_t folder_mode = 0;  // its permission bits, sticky bit included
};

// How a sentence names the folder of a refused link, after its path: "a sticky folder anyone may
// write to", "a folder of theirs" (the link's maker's), "a folder of yours", "a folder of robin's".
std::string link_folder_phrase(const RefusedLink& refused);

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
// Every link met is judged by one rule: it is followed only when it belongs to this process's user
// or to root. A link is its maker's to change at any time, and leads wherever they choose: another
// user's link in a shared folder (as /tmp), at a name one of the user's links leads to, or in a
// folder of theirs that a path of the user's names (one in /tmp that went at a reboot and that they
// made again), could aim a write at a file of the user's own, or into a folder where its maker
// reads it. The system's fs.protected_symlinks (on by default in Debian) judges only a link at the
// end of a path, in a sticky folder anyone may write to, and follows one among a path's folders
// whoever made it; this walk judges them all, wherever they lie. Such a link stops the walk with
// `refused` set: an io error whose sentence names the link, its maker and its folder, and what to
// do.
std::expected<std::filesystem::path, WalkStop> walk_to_write_target(const std::filesystem::path& path);

// walk_to_write_target, with the stop as its error.
Result<std::filesystem::path> write_target(const std::filesystem::path& path);

// Opens the regular file at `path` for writing, as open_regular_file does with `flags` (O_RDWR or
// O_WRONLY, with O_CREAT, O_APPEND, ...), where write_target's walk leads, and never through a link
// that stands at that name by the time it is opened: a file that is written in place (a lock, a
// log) is judged as a replaced one is. Fails with the walk's stop, or with the system's sentence
// naming the file (kind not_found when nothing is there and nothing was to be made).
Result<OpenedFile> open_for_writing(const std::filesystem::path& path, int flags, mode_t create_mode = 0600);

}  // namespace vigil::platform
