#pragma once
// Reading a file whose content decides what Vigil runs, or what it writes into the user's other
// files, only when no other user could have written it or put it in the way: the rule OpenSSH's
// StrictModes holds authorized_keys and its folders to, as Debian's OpenSSH reads it.
//
// - The path is walked as write_target walks it (platform/file_replace.hpp): a link that another
//   user made in a sticky folder anyone may write to (as /tmp) is not followed, nor is a path the
//   system could not resolve.
// - The file the walk leads to is opened without following a link, and must be a regular file.
// - That file and every folder above it, up to "/", must be one that no other user may change, as
//   platform/others_hand.hpp judges it for this process's user (its effective uid): it belongs to
//   the user or to root, and no other user may write to it (a sticky folder, as /tmp, and the
//   group's write bit of a group that holds the user alone are no way in). In a sticky folder,
//   the name on the path is judged in its turn.
// - The file is judged on the descriptor that is read, and the folders once it is open; then the
//   name must still lead to that file. So nothing swapped in between is read: only a folder's
//   owner can change who may write to it, and here that is the user or root.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_replace.hpp"
#include "platform/others_hand.hpp"
#include "platform/small_file.hpp"

namespace vigil::platform {

// Why a file was not read.
struct OwnedFileFault {
  enum class Kind {
    unresolved,      // the walk to it stopped: a link it refuses (`refused`), a loop, a link it can't read
    unreadable,      // the file could not be opened or read: `file` says why (missing, not a file, ...)
    others,          // `path` belongs to `owner`, who is neither this user nor root
    open_to_others,  // another user may write to `path`: its mode is `mode`, its group `group`
    changed,         // a folder of the path, or the name, no longer leads where it did at the open
  };
  Kind kind = Kind::unreadable;
  std::filesystem::path path;  // the file or folder at fault; unresolved: the path asked for
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;                     // permission bits, sticky bit included
  FileFault file;                      // unreadable
  std::optional<RefusedLink> refused;  // unresolved by a link the walk would not follow
};

// Why another user could have written the file or folder at `path`, or put something in its way,
// judged as read_owned_file judges a file and the folders above it, before anything is made there:
// the walk to it, then what exists of it (the nearest folder of it, when it doesn't exist yet) and
// every folder above that. None when no other user could. `unreadable` is never answered: a name
// that can't be looked at says nothing of who may change it.
//
// `judge`, when given, answers for the user (others_hand.hpp's HandJudge): a run that judges several
// paths with one shares what it found of the folders they have in common.
std::optional<OwnedFileFault> others_hand_in(const std::filesystem::path& path, HandJudge* judge = nullptr);

// Every fault that others_hand_in weighs, in the order it meets them: the walk's stop alone, else
// the nearest existing path first and then each folder above it that lets another user in. Empty
// when no other user could have had a hand in it.
std::vector<OwnedFileFault> others_hands_in(const std::filesystem::path& path, HandJudge* judge = nullptr);

// The whole text of the file at `path`, at most `max_bytes` bytes (as read_small_file reads it),
// when no other user could have written it or put it in the way, as above; `judge` as for
// others_hand_in (the file itself is always judged afresh, on its descriptor).
std::expected<std::string, OwnedFileFault> read_owned_file(const std::filesystem::path& path,
                                                           std::uintmax_t max_bytes,
                                                           HandJudge* judge = nullptr);

}  // namespace vigil::platform
