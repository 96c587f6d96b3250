#pragma once
// A start as root in another user's folders: `sudo -E vigil` keeps the user's HOME and
// XDG_RUNTIME_DIR, `su` keeps XDG_RUNTIME_DIR. Whatever such a start wrote there (Vigil's data
// folder, its lock, ~/.config itself, an edit of another program's settings) would be root's, and
// the user's own programs could no longer use it.
//
// The rule, decided here once: this process is root that may write into any folder (effective uid
// 0 with CAP_DAC_OVERRIDE; a root without it is bound by the folders' modes like any user), and a
// place this run writes lands in something of another uid's. The places (run_places): the home
// folder resolved for this run; the configuration folder ($XDG_CONFIG_HOME when absolute, else
// ~/.config), Vigil's data folder in it and everything in that, the autostart folder and entry;
// $XDG_RUNTIME_DIR when absolute, and Vigil's lock and the tray images' folder there; Claude Code's
// folders (each that $CLAUDE_CONFIG_DIR names, which sudo may keep, or else those of the home
// folder) and the settings.json in each, which the status-line hook rewrites.
//
// Where a write lands is judged as the write itself finds it, through platform::write_target's
// walk: a relative path lies in the working folder; a name that is a symbolic link leads to where
// its chain ends (platform/file_replace writes through it, and the system follows a folder's), so
// the end is judged, by itself when it exists, else by the nearest folder of it that does; a
// folder that is no link is judged by the nearest of it that exists, wherever the links above it
// lead; a file that is no link by its folder, since a rewrite keeps the file's owner. A path the
// walk can't resolve (a loop of links) lands nowhere: the system resolves it no better.
//
// A place whose walk meets a link the walk refuses (another user's, in a sticky folder anyone may
// write to) is another user's too, whatever lies at its end: only file_replace's writes refuse to
// follow such a link, while the folders, the store, the lock and the log are opened by name, and
// the system follows a link among a path's folders whoever made it. That user chose where it
// leads, and may change it at any time.
//
// The desktop start, the commands that change files and the status-line mode consult the rule
// before their first write of any kind.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_replace.hpp"

namespace vigil::platform {

// One place a run writes.
struct RunPlace {
  std::filesystem::path path;   // as this run names it; a relative one lies in the working folder
  std::string_view role;        // "home folder", "Claude Code settings file", ...
  std::string_view variable{};  // the variable that named it; empty when none did
  bool folder = true;           // written into; else a file replaced or opened at that name
};

// A place of this run's that lands in something of another user's.
struct OtherUsersPlace {
  std::filesystem::path path;  // the place, from the working folder when it was named relative
  std::string_view role;       // RunPlace::role, or "folder" for the folder of a file
  std::string_view variable;   // the variable that named it; empty when none did
  uid_t owner = 0;
  std::filesystem::path named{};     // the relative path the run named it by; empty for an absolute one
  std::filesystem::path link_end{};  // where its chain of symbolic links ends; empty when it is no link
  // The link of `owner`'s that the place's walk refused to follow, when that is what makes it theirs.
  std::optional<RefusedLink> through{};
};

// This process's places, as above, for Vigil's files named by `identifier`. Looks at the disk
// only to list what is in the data folder.
std::vector<RunPlace> run_places(std::string_view identifier);

// Whether this process is root that may write into any folder (euid 0 with CAP_DAC_OVERRIDE).
bool runs_as_all_powerful_root();

// The owner of the nearest existing folder of `path` (the path itself when it exists; a relative
// path's walk ends at the working folder) when that is not `uid`; none otherwise, or when nothing
// of it can be seen.
std::optional<uid_t> foreign_owner(const std::filesystem::path& path, uid_t uid);

// The rule for given facts: the first of `places` that lands in something of a uid other than 0,
// when `all_powerful_root`; none otherwise.
std::optional<OtherUsersPlace> other_users_place(bool all_powerful_root, const std::vector<RunPlace>& places);

// The rule for this process.
std::optional<OtherUsersPlace> root_in_other_users_folder(std::string_view identifier);

// The rule for one more file that a run is about to write (one named on its command line): this
// process is that root, and the file lands in something of another uid's.
std::optional<OtherUsersPlace> root_writing_into_other_users(const std::filesystem::path& file);

// "Harborlume Vigil was started as root with the home folder /home/robin, which belongs to robin
// …", "… with the Claude Code settings file /root/.claude/settings.json, a link whose end
// /home/robin/.claude/settings.json belongs to robin …", or "… with the home folder /tmp/h (HOME),
// which goes through /tmp/h, a symbolic link that robin made in /tmp, a folder anyone may write to
// …": what happened, that nothing was changed, and to start Vigil as that user without sudo (or,
// for a link, to make the place go through none of another user's).
std::string root_start_sentence(const OtherUsersPlace& found);

// root_start_sentence for this process when the rule holds; none otherwise.
std::optional<std::string> root_start_refusal(std::string_view identifier);

}  // namespace vigil::platform
