#pragma once
// A start as root in another user's folders: `sudo -E vigil` keeps the user's HOME and
// XDG_RUNTIME_DIR, `su` keeps XDG_RUNTIME_DIR. Whatever such a start wrote there (Vigil's data
// folder, its lock, ~/.config itself, an edit of another program's settings) would be root's, and
// the user's own programs could no longer use it.
//
// The rule, decided here once: this process is root that may write into any folder (effective uid
// 0 with CAP_DAC_OVERRIDE; a root without it is bound by the folders' modes like any user), and a
// folder this run writes into belongs to another uid: the home folder resolved for this run,
// $XDG_CONFIG_HOME or $XDG_RUNTIME_DIR (each when set to an absolute path), or a Claude Code
// folder, whose settings the status-line hook rewrites (each that $CLAUDE_CONFIG_DIR names, which
// sudo may keep, or else those of the home folder), judged by the nearest of it that exists. The
// desktop start, the commands that change files and the status-line mode consult it before their
// first write of any kind.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vigil::platform {

// A folder of this run that belongs to another user.
struct OtherUsersFolder {
  std::filesystem::path folder;  // as this run names it
  std::string_view role;         // "home folder", "configuration folder", "runtime folder",
                                 // "Claude Code folder"
  std::string_view variable;     // the variable that named it; empty for the home folder
  uid_t owner = 0;
};

// The folders a run writes into, as the rule looks at them.
struct RunFolders {
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> config;   // $XDG_CONFIG_HOME when absolute
  std::optional<std::filesystem::path> runtime;  // $XDG_RUNTIME_DIR when absolute
  std::vector<std::filesystem::path> claude{};   // claude_config_folders (platform/folders.hpp)
  bool claude_named = false;                     // by $CLAUDE_CONFIG_DIR
};

// This process's: profile_dir(), the two variables when they hold absolute paths, and Claude
// Code's folders as Claude Code finds them with this environment.
RunFolders run_folders();

// Whether this process is root that may write into any folder (euid 0 with CAP_DAC_OVERRIDE).
bool runs_as_all_powerful_root();

// The owner of the nearest existing folder of `path` (the path itself when it exists) when that
// is not `uid`; none otherwise, or when nothing of it can be seen.
std::optional<uid_t> foreign_owner(const std::filesystem::path& path, uid_t uid);

// The rule for given facts: the first of `folders` (home, configuration, runtime, Claude Code's)
// of a uid other than 0, when `all_powerful_root`; none otherwise.
std::optional<OtherUsersFolder> other_users_folder(bool all_powerful_root, const RunFolders& folders);

// The rule for this process.
std::optional<OtherUsersFolder> root_in_other_users_folder();

// The rule for one more path that a run is about to write (a file named on its command line):
// this process is that root, and the nearest existing folder of `path` belongs to another uid.
std::optional<OtherUsersFolder> root_writing_into_other_users(const std::filesystem::path& path);

// "Harborlume Vigil was started as root with the home folder /home/robin, which belongs to robin
// …": what happened, that nothing was changed, and to start Vigil as that user without sudo.
std::string root_start_sentence(const OtherUsersFolder& found);

// root_start_sentence for this process when the rule holds; none otherwise.
std::optional<std::string> root_start_refusal();

}  // namespace vigil::platform
