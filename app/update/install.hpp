#pragma once
// Installing a verified package over the installed folder: the folder that holds the running
// executable and the file kInstallMarker, which the package carries so that only a folder this
// program was unpacked into is ever replaced (never /usr/bin, a build tree or a home folder).
//
// The marker lists what the package installed, one name a line, relative to the folder, with "/"
// between folder names and after the name of a folder:
//
//   libvigil_desktop.so
//   share/
//   share/notes.txt
//   vigil
//
// The folder is replaced only while it holds nothing else, so files a user keeps beside the
// program (another program in ~/.local/bin, notes) are never removed with it. An empty marker, as
// the first packages carried, names the program and kDesktopLibrary.
//
// The package is unpacked into a new folder beside the installed one and flushed to the disk;
// the two then trade places in one rename, and the old one is removed. A failure before the swap
// leaves the installed folder as it was.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vigil::app::update {

inline constexpr std::string_view kInstallMarker = ".vigil-install";
inline constexpr std::string_view kDesktopLibrary = "libvigil_desktop.so";

struct InstallTarget {
  std::filesystem::path folder;      // the installed folder
  std::filesystem::path executable;  // the program in it, by the running executable's name
};

// The installed folder of `running_executable` when a package of Vigil's was unpacked into it: it
// holds kInstallMarker. not_found otherwise (a package manager's installation, a build folder).
// Whether it may be replaced is for `refusal` to say.
Result<InstallTarget> install_target(const std::filesystem::path& running_executable);

// Why this user may not replace the installed folder. The program is run from it, so whoever may
// change the folder, or swap it for another one, could put any program in Vigil's place. Who may
// change the folder and its parent is judged by platform/others_hand.hpp's rule, as the status
// line's hook file and its folders are: a group's write bit counts only when the group holds
// another user (or an access control list is set), and in a sticky folder others may only add
// names of their own, which are refused as entries of theirs.
struct Refusal {
  enum class Why {
    linked_folder,      // `path`, the folder, is a symbolic link (put in its place since Vigil started)
    not_owned,          // `path`, the folder or an entry in it, belongs to another user
    not_owned_parent,   // `path`, the folder's parent, belongs to a user other than this one and root
    shared_parent,      // other users may write `path`, the folder's parent, which is not sticky
    open_root_parent,   // the same for a parent of root's, whose mode only root may change
    shared_folder,      // other users may write `path`, the folder itself
    unwritable_parent,  // this user may not write `path`, the folder's parent (root's, as /opt)
    unwritable_folder,  // this user may not write `path`, the folder (read-only, or immutable)
    unreadable,         // `path`, the folder, an entry in it or its marker, cannot be read
    foreign_entry,      // the folder holds `entry`, which its marker does not list
  };
  Why why = Why::foreign_entry;
  std::filesystem::path path;
  std::string entry;  // foreign_entry only

  friend bool operator==(const Refusal&, const Refusal&) = default;
};

// The first reason not to replace the target's folder, asked in the order of Refusal::Why (an
// entry of another user's after the folder's own reasons, what cannot be read as soon as it is
// met); none when it may be replaced.
std::optional<Refusal> refusal(const InstallTarget& target);

// The first entry of the target's folder (by name, a folder before what it holds) that its marker
// does not list: something the package did not install. None when there is none; an io error when
// the folder or the marker cannot be read.
Result<std::optional<std::string>> foreign_entry(const InstallTarget& target);

// First removes the staging folders that installs cut short (the process killed) left beside the
// target: folders of this program's own naming, owned by this user. Then unpacks `package` beside the target
// into a folder with the installed one's permissions less any write permission of group or others,
// checks that it holds the executable (a plain file its owner may run) and a marker listing all it holds,
// flushes it, checks once more that nothing refuses the folder (invalid_input otherwise), swaps the new
// folder in and removes the old one. A failure before the swap removes what was unpacked and
// leaves the installed folder untouched.
Status install_package(const InstallTarget& target, std::string_view package);

}  // namespace vigil::app::update
