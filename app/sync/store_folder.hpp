#pragma once
// Why the store in the data folder could not be opened, said so that the user can act on it: the
// store's own sentence, then the folder and what stands in the way (something other than a file
// where the store belongs, a folder or file that another user owns, a read-only folder, a full
// disk), else what SQLite said.
#include <filesystem>
#include <string>
#include <string_view>

namespace vigil::app {

inline constexpr std::string_view kStoreNotOpened = "Vigil's local data couldn't be opened.";

// What can be seen of the folder after an open failed.
struct StoreFolderFacts {
  bool store_not_a_file = false;  // something other than a regular file holds the store's name
  bool read_only = false;         // `folder` can't be written (a read-only mount, or its mode)
  bool full = false;              // its file system has no space or no file entry left
  // Where the store would be written: the data folder, or its nearest parent while it is missing.
  // Empty: the data folder.
  std::filesystem::path folder{};
  // That folder, or the store or one of its companion files, when another user owns it and this
  // one may not write it (a start with sudo leaves them so); empty when none is.
  std::filesystem::path foreign{};
  std::string foreign_owner{};  // its owner's name, or "uid N"
  std::string user{};           // this user's name, or uid, as the command that takes it back names it
};

StoreFolderFacts inspect_store_folder(const std::filesystem::path& data_dir);

// "Vigil's local data couldn't be opened. <what stands in the way, naming the folder>"; `detail`
// (SQLite's message) says it when none of the facts does.
std::string store_open_failure(const std::filesystem::path& data_dir, const StoreFolderFacts& facts,
                               std::string_view detail);

}  // namespace vigil::app
