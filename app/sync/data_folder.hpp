#pragma once
// Why Vigil could not use its data folder or a file it keeps there (the store, the settings, the
// single-instance lock), said so that the user can act on it: what stands in the way (something
// other than a file where the store belongs, symbolic links the system can't resolve at its name,
// a folder or file that another user owns, a read-only folder, a full disk, a home folder that is
// missing), naming the folder or file.
//
// Only what a start as root leaves behind (root's, met by a user who is not root) is offered back
// with a command ("sudo chown"): Vigil's own data folder with its files, its lock file, the folder
// of its tray images and its autostart entry, and the configuration folder and autostart folder
// that start made for them in a fresh home, all of them in one command, so that one start names
// everything an older start left. A folder that is not Vigil's to take back (the home folder, a
// folder above it, a configuration folder outside the home or one that holds no data folder of
// Vigil's yet, a system folder) is named without one: taking such a folder over would break the
// system's security. Nor is anything of another user's who is not root: it was never this user's,
// and taken over, what they put there (settings that say where Vigil sends) would be taken for the
// user's own. It is named as theirs, with the way to a folder of the user's own.
#include <sys/types.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vigil::app {

// What failed, as its sentence begins, and what Vigil does with a file of it.
struct DataUse {
  std::string_view lead;      // the sentence's first words
  std::string_view file_use;  // "… so Vigil can't <file_use> it"
};
inline constexpr DataUse kStoreUse{"Vigil's local data couldn't be opened.", "write to"};
inline constexpr DataUse kSettingsUse{"Vigil's settings couldn't be read.", "read"};

// What can be seen of the data folder after a use of it failed.
struct DataFolderFacts {
  bool store_not_a_file = false;  // something other than a regular file holds the store's name
  // Why the system can't resolve the store's name, a loop of symbolic links or a chain longer than
  // it follows, as it says so ("<store>: Too many levels of symbolic links"); empty when it can.
  std::string store_unresolved{};
  bool read_only = false;  // `folder` can't be written (a read-only mount, or its mode)
  bool full = false;       // its file system has no space or no file entry left
  // Where the data folder would be made while it is missing: its nearest existing parent. Empty:
  // the data folder exists.
  std::filesystem::path folder{};
  // That folder, or a file of the data folder, when another user owns it and this one may not
  // use it (a start with sudo leaves them so); empty when none is.
  std::filesystem::path foreign{};
  std::string foreign_owner{};   // its owner's name, or "uid N"
  uid_t foreign_uid = 0;         // its owner
  std::string user{};            // this user's name, or uid, as the command that takes it back names it
  std::filesystem::path home{};  // this user's home folder; empty when unknown
  // The nearest existing path of the data folder when it is not a folder (~/.config a file, or a
  // file in the data folder's place).
  std::filesystem::path not_a_folder{};
  // The folder the data folder's name links to, which "chown -R" must name (it changes only a link
  // named on its command line); empty when the name is no link.
  std::filesystem::path link_target{};
  // With `foreign`: Vigil's other files outside the data folder that root owns too
  // (left_behind_elsewhere).
  std::vector<std::filesystem::path> also_foreign{};
};

// The folder of the tray images under the runtime folder ($XDG_RUNTIME_DIR when absolute).
std::optional<std::filesystem::path> runtime_tray_folder();

// Vigil's own files outside the data folder that root owns while this user is not root, as a start
// as root leaves them: the single-instance lock in the runtime folder, the tray images' folder there
// (or anything in it), the autostart entry; and the folders below the home folder that hold the
// data folder and the autostart entry (~/.config, ~/.config/autostart) when root owns them.
std::vector<std::filesystem::path> left_behind_elsewhere(const std::filesystem::path& data_dir);

// The data folder, and `files` (names in it) when it exists.
DataFolderFacts inspect_data_folder(const std::filesystem::path& data_dir,
                                    std::initializer_list<std::string_view> files);
// The same for the store: its file and the companion files SQLite keeps beside it.
DataFolderFacts inspect_store_folder(const std::filesystem::path& data_dir);

// "<use.lead> <what stands in the way, naming the folder or file>"; `detail` (what failed and
// how, naming it) says it when none of the facts does.
std::string data_folder_failure(const DataUse& use, const std::filesystem::path& data_dir,
                                const DataFolderFacts& facts, std::string_view detail);

// The store's sentence; `detail` is what SQLite said.
std::string store_open_failure(const std::filesystem::path& data_dir, const DataFolderFacts& facts,
                               std::string_view detail);

// The store's sentence when another program held it for longer than the open waits: which
// file, and to close that program.
std::string store_held_failure(const std::filesystem::path& data_dir);

// Why the single-instance lock `lock` could not be taken (`detail`: the failure as the lock put
// it). In the data folder (no runtime folder to keep it in) it is the store's sentence, as the
// store would have met the same folder. In the runtime folder: a folder that is missing, not a
// folder, another user's (as su leaves XDG_RUNTIME_DIR) or read-only is named with what to do; a
// lock file of another user is named with the command that takes it back, with the data folder
// when it or a file in it is another user's too; else `detail` as it is.
std::string instance_lock_failure(const std::filesystem::path& data_dir, const std::filesystem::path& lock,
                                  std::string_view detail);

}  // namespace vigil::app
