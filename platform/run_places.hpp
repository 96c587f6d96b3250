#pragma once
// The places a run of Vigil writes, or reads as the user's own, and the one rule that stops a run
// whose places lie where another user has a hand in them. The desktop start, the commands that
// change files and the status-line mode consult it before their first write of any kind.
//
// The places (run_places), one list for every user: the home folder resolved for this run; the
// configuration folder Vigil uses ($XDG_CONFIG_HOME when absolute, else ~/.config), Vigil's data
// folder in it, its settings file, everything in that folder, and the web view's data and cache
// folders there; the autostart folder and entry; $XDG_RUNTIME_DIR when absolute, and Vigil's lock
// and the tray images' folder there; the base folders that the libraries under the window write
// (GTK, GLib, dconf, fontconfig, the GL stack): $XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_CACHE_HOME
// and $XDG_STATE_HOME as they take them (the value when set, relative or not, else its default
// under the home); Claude Code's folders (each that $CLAUDE_CONFIG_DIR names, which sudo may keep,
// or else those of the home folder) and the settings.json in each, which the status-line hook
// rewrites. The folders and files that Vigil reads sessions from are the collector's to list
// (collector/roots.hpp); a caller judges them with these, by the same rule.
//
// Where a write lands is judged as the write itself finds it, through platform::write_target's
// walk: a relative path lies in the working folder; a name that is a symbolic link leads to where
// its chain ends (platform/file_replace writes through it, and the system follows a folder's), so
// the end is judged, by itself when it exists, else by the nearest folder of it that does.
//
// For every user, three things stop the run, whatever the place:
// - Its walk meets a link that another user (not root) made, wherever it lies: only file_replace's
//   writes refuse to follow one, while the folders, the store, the lock and the log are opened by
//   name, and the system follows a link among a path's folders whoever made it. The link's maker
//   chose where it leads (into a folder of theirs, where they could read what Vigil wrote or hand
//   it files of their own, or onto a file of the user's), and may change it at any time.
// - What exists of it where its walk ends (the place itself, else the nearest folder of it that
//   does) is another user's (not root's), or others may write it, as platform/owned_file judges who
//   may (a sticky folder as /tmp, and a user-private group's write bit, pass): a folder another
//   user made at a name the run's path names (one in /tmp that went at a reboot), with settings or
//   sessions of theirs in it, would be taken as the user's own.
// - A folder above that, up to "/", or above the name where it is a link, is another user's, or
//   one that others may write: the rule platform/owned_file holds the status line's hook file to.
//   The owner of a folder may rename anything in it, whether or not this user may write there: one
//   of another user's above the home (a disk another account made) lets them move the user's folder
//   away while Vigil runs and put one of theirs at its name. A sticky folder of root's (as /tmp)
//   passes; a sticky folder of another user's does not.
//
// Root that may write into any folder (effective uid 0 with CAP_DAC_OVERRIDE; a root without it is
// bound by the folders' modes like any user) is stopped, on top of that, by a place that lands in
// something of another uid's, as `sudo -E vigil` (the user's HOME and XDG_RUNTIME_DIR) or `su`
// (XDG_RUNTIME_DIR) would have it: whatever it wrote there would be root's, and the user's own
// programs could no longer use it. And by a place whose path the system can't resolve (a loop of
// links, a chain longer than it follows): SQLite resolves longer chains itself, so where root's
// writes would land can't be known.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_replace.hpp"
#include "platform/others_hand.hpp"

namespace vigil::platform {

// What another user's hand in a place could do to the user, as a sentence says it.
enum class Stake {
  writes,   // Vigil writes there: they could read it, or put their own files in its place
  sends,    // Vigil's own files: they could change where Vigil sends the user's data and what it runs
  records,  // Vigil reads sessions there as the user's: they could have it upload theirs as the user's
};

// One place a run writes, or reads as the user's.
struct RunPlace {
  std::filesystem::path path;   // as this run names it; a relative one lies in the working folder
  std::string_view role;        // "home folder", "Claude Code settings file", ...
  std::string_view variable{};  // the variable that named it; empty when none did
  bool folder = true;           // written into or read from; else a file replaced, opened or read
  Stake stake = Stake::writes;
};

// A place of this run's that stops it, and why.
struct RefusedPlace {
  enum class Why {
    others_link,    // its walk meets `through`, a link `owner` made
    others_folder,  // root's write would land in something of `owner`'s
    unresolvable,   // root's, and the system can't resolve its path: `unresolved` says why
    others_hand,    // `at_fault`, on its path, is `owner`'s, or others may write it
  };
  Why why = Why::others_folder;
  std::filesystem::path path;            // the place, from the working folder when it was named relative
  std::string_view role;                 // RunPlace::role, or "folder" for the folder of a file
  std::string_view variable;             // the variable that named it; empty when none did
  uid_t owner = 0;                       // others_link: the link's maker; others_folder: whose it is
  std::filesystem::path named{};         // the relative path the run named it by; empty for an absolute one
  std::optional<RefusedLink> through{};  // others_link
  std::string unresolved{};              // unresolvable: the system's sentence
  std::filesystem::path at_fault{};      // others_hand: the file or folder another user has a hand in
  std::filesystem::path
      link_end{};  // others_folder, others_hand: where its chain of links ends; empty for no link
  bool open_to_others = false;  // others_hand: others may write `at_fault` (its `mode`)
  // others_hand: `at_fault` is the place itself, a file of `owner`'s in a folder of this user's, who
  // may move it out of the way.
  bool theirs_in_own_folder = false;
  mode_t mode = 0;
  Stake stake = Stake::writes;  // RunPlace::stake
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

// The rule for given facts: the first of `places` that stops the run, judged for all users, and
// for root that may write anywhere when `all_powerful_root`.
std::optional<RefusedPlace> refused_place(bool all_powerful_root, const std::vector<RunPlace>& places);

// The rule for this process, over run_places and `more` (the places it reads sessions from).
std::optional<RefusedPlace> refused_run_place(std::string_view identifier,
                                              const std::vector<RunPlace>& more = {});

// The rule for one more file that a run is about to write (one named on its command line).
// `judge`, when given, is shared with what else the run judges (platform/others_hand.hpp).
std::optional<RefusedPlace> refused_write(const std::filesystem::path& file, HandJudge* judge = nullptr);

// What happened, that nothing was changed, and what to do instead:
// "Harborlume Vigil was started as root with the home folder /home/robin, which belongs to robin
// …", "… as root with the Claude Code settings file /root/.claude/settings.json, a link whose end
// /home/robin/.claude/settings.json belongs to robin …", "Harborlume Vigil was started with the
// configuration folder /tmp/c (XDG_CONFIG_HOME), which goes through /tmp/c, a symbolic link that
// robin made in /tmp, a sticky folder anyone may write to …", "… with the Codex folder /tmp/codex
// (CODEX_HOME), which belongs to robin. …". `as_root` says whether this run is root's.
std::string refused_start_sentence(const RefusedPlace& found, bool as_root);

// refused_start_sentence for this process when the rule holds; none otherwise.
std::optional<std::string> start_refusal(std::string_view identifier, const std::vector<RunPlace>& more = {});

}  // namespace vigil::platform
