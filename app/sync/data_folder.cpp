#include "app/sync/data_folder.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/shell_quote.hpp"
#include "collector/store.hpp"
#include "platform/folders.hpp"
#include "platform/users.hpp"

namespace vigil::app {
namespace {

// The folder itself, or its parent while it does not exist: where the store would be written.
std::filesystem::path nearest_existing(std::filesystem::path dir) {
  std::error_code ec;
  while (!dir.empty() && !std::filesystem::exists(dir, ec) && dir.has_parent_path() &&
         dir != dir.parent_path())
    dir = dir.parent_path();
  return dir;
}

// Whether `path` exists, belongs to another user, and this one is refused `access` to it.
bool foreign_and_closed(const std::filesystem::path& path, int access, uid_t& owner) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || st.st_uid == ::geteuid()) return false;
  if (::access(path.c_str(), access) == 0 || errno != EACCES) return false;
  owner = st.st_uid;
  return true;
}

std::string name_of(uid_t uid) {
  return platform::user_name(uid).value_or("uid " + std::to_string(uid));
}

std::string this_user() {
  return platform::user_name(::geteuid()).value_or(std::to_string(::geteuid()));
}

// The path without "." or ".." and without a separator at its end, so that paths compare by their
// folders.
std::filesystem::path tidy(const std::filesystem::path& path) {
  auto p = path.lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

// Whether `inner` is `outer` or lies inside it, going by the names alone.
bool within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  const auto rel = tidy(inner).lexically_relative(tidy(outer));
  return !rel.empty() && *rel.begin() != "..";
}

// "Make it yours again with "sudo chown …" and start Vigil again.": only ever for Vigil's own
// folder or file.
std::string take_back(std::string_view what, const std::string& user, const std::filesystem::path& path,
                      bool whole_folder) {
  return fmt::format("Make {} yours again with \"sudo chown {}{} {}\" and start Vigil again.", what,
                     whole_folder ? "-R " : "", shell_quoted(user), shell_quoted(path.string()));
}

// The data folder is missing and can't be made in `facts.folder`, which `why` ("is read-only",
// "belongs to another user (root)"). That folder is not Vigil's: it is named, never offered back.
std::string cannot_make(const DataUse& use, const std::filesystem::path& data_dir,
                        const DataFolderFacts& facts, std::string_view why, bool foreign) {
  const std::string where = facts.folder.string();
  const std::string dir = data_dir.string();
  const bool in_home = !facts.home.empty() && within(data_dir, facts.home);
  if (in_home && tidy(facts.folder) == tidy(facts.home)) {
    return fmt::format("{} The home folder {} {}, so Vigil can't make its data folder {} in it.", use.lead,
                       where, why, dir);
  }
  if (in_home && within(facts.home, facts.folder)) {
    return fmt::format(
        "{} The folder {} {}, so Vigil can't make its data folder {} in it: the home folder {} "
        "is missing.",
        use.lead, where, why, dir, facts.home.string());
  }
  return fmt::format("{} The folder {} {}, so Vigil can't make its data folder {} in it. {}", use.lead, where,
                     why, dir,
                     foreign ? "Point XDG_CONFIG_HOME to a folder of yours and start Vigil again."
                             : "Make it writable, or point XDG_CONFIG_HOME to a folder that is, and start "
                               "Vigil again.");
}

}  // namespace

DataFolderFacts inspect_data_folder(const std::filesystem::path& data_dir,
                                    std::initializer_list<std::string_view> files) {
  DataFolderFacts facts;
  const auto where = nearest_existing(data_dir);
  if (where != data_dir) facts.folder = where;
  if (auto home = platform::profile_dir()) facts.home = *home;
  struct statvfs fs {};
  if (::statvfs(where.c_str(), &fs) == 0) {
    facts.read_only = (fs.f_flag & ST_RDONLY) != 0;
    facts.full = fs.f_bavail == 0 || fs.f_favail == 0;
  }
  // Permissions besides a read-only mount: a folder this user may not write to.
  if (!facts.read_only && ::access(where.c_str(), W_OK) != 0)
    facts.read_only = errno == EACCES || errno == EROFS;

  // Another user's folder or file is no matter of its mode: chmod is not this user's to run, and
  // the fix is to take it back.
  uid_t owner = 0;
  bool foreign = foreign_and_closed(where, W_OK | X_OK, owner);
  if (foreign) {
    facts.foreign = where;
  } else if (where == data_dir) {
    for (const auto name : files) {
      const auto file = data_dir / name;
      if (foreign_and_closed(file, R_OK | W_OK, owner)) {
        foreign = true;
        facts.foreign = file;
        break;
      }
    }
  }
  if (foreign) {
    facts.foreign_owner = name_of(owner);
    facts.user = this_user();
  }
  return facts;
}

DataFolderFacts inspect_store_folder(const std::filesystem::path& data_dir) {
  // SQLite also needs its companion files of the last run.
  const std::string store(kStoreFileName);
  const std::string wal = store + "-wal";
  const std::string shm = store + "-shm";
  DataFolderFacts facts = inspect_data_folder(data_dir, {store, wal, shm});
  std::error_code ec;
  const auto path = data_dir / store;
  facts.store_not_a_file = std::filesystem::exists(std::filesystem::symlink_status(path, ec)) &&
                           !std::filesystem::is_regular_file(std::filesystem::status(path, ec));
  return facts;
}

std::string data_folder_failure(const DataUse& use, const std::filesystem::path& data_dir,
                                const DataFolderFacts& facts, std::string_view detail) {
  const std::string dir = data_dir.string();
  const bool missing = !facts.folder.empty() && facts.folder != data_dir;
  if (facts.store_not_a_file) {
    return fmt::format("{} {} is not a file: move it out of the way and start Vigil again.", use.lead,
                       (data_dir / kStoreFileName).string());
  }
  if (!facts.foreign.empty()) {
    const std::string owned = fmt::format("belongs to another user ({})", facts.foreign_owner);
    if (missing && facts.foreign == facts.folder) return cannot_make(use, data_dir, facts, owned, true);
    // Vigil's own folder, or a file in it: what a start as root leaves behind, taken back whole.
    const bool folder = facts.foreign == data_dir;
    return fmt::format("{} The {} {} {}, so Vigil can't {} it. {}", use.lead, folder ? "folder" : "file",
                       facts.foreign.string(), owned, folder ? "write to" : use.file_use,
                       take_back(folder ? "it" : "the folder", facts.user, data_dir, true));
  }
  if (facts.read_only) {
    if (missing) return cannot_make(use, data_dir, facts, "is read-only", false);
    return fmt::format(
        "{} The folder {} is read-only: Vigil keeps its data there and must be able to write to it.",
        use.lead, dir);
  }
  if (facts.full) {
    return fmt::format("{} The disk that holds {} is full: free some space and start Vigil again.", use.lead,
                       dir);
  }
  return fmt::format("{} {}.", use.lead, detail);
}

std::string store_open_failure(const std::filesystem::path& data_dir, const DataFolderFacts& facts,
                               std::string_view detail) {
  return data_folder_failure(kStoreUse, data_dir, facts, fmt::format("{}: {}", data_dir.string(), detail));
}

std::string instance_lock_failure(const std::filesystem::path& data_dir, const std::filesystem::path& lock,
                                  std::string_view detail) {
  if (lock.parent_path() == data_dir) {
    const auto facts = inspect_data_folder(data_dir, {lock.filename().native()});
    if (facts.store_not_a_file || facts.read_only || facts.full || !facts.foreign.empty())
      return data_folder_failure(kStoreUse, data_dir, facts, detail);
    return std::string(detail);
  }
  // The runtime folder is the user's own; what a start as root may leave there is the lock file.
  uid_t owner = 0;
  if (foreign_and_closed(lock, R_OK | W_OK, owner)) {
    return fmt::format("The file {} belongs to another user ({}), so Vigil can't use it. {}", lock.string(),
                       name_of(owner), take_back("it", this_user(), lock, false));
  }
  return std::string(detail);
}

}  // namespace vigil::app
