/*
 * Explains, after the store failed to open, why it failed. inspect_store_folder gathers facts
 * about the data folder: whether the store's name holds something other than a file, the nearest
 * folder that exists, whether it is read-only or its disk is full, and whether another user owns
 * the folder or the store's files. store_open_failure turns those facts into one sentence the user
 * can act on.
 */
#include "app/sync/store_folder.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/shell_quote.hpp"
#include "collector/store.hpp"
#include "platform/users.hpp"

namespace vigil::app {
namespace {

// The folder itself, or its parent while it does not exist: where the store would be written.
std::filesystem::path nearest_existing(std::filesystem::path dir) {
  // Errors are dropped, so a path that can't be checked counts as missing and the climb goes on.
  // It stops at the root, whose parent is itself. Example: with only /a present, /a/b/c yields /a.
  std::error_code ec;
  while (!dir.empty() && !std::filesystem::exists(dir, ec) && dir.has_parent_path() &&
         dir != dir.parent_path())
    dir = dir.parent_path();
  return dir;
}

// Whether `path` exists, belongs to another user, and this one is refused `access` to it.
bool foreign_and_closed(const std::filesystem::path& path, int access, uid_t& owner) {
  struct stat st {};
  // lstat does not follow links. A path that can't be stat'ed, or that this user owns, is never
  // counted as foreign.
  if (::lstat(path.c_str(), &st) != 0 || st.st_uid == ::geteuid()) return false;
  // Only a refusal (EACCES) counts. Success, or any other error, leaves the path unflagged.
  if (::access(path.c_str(), access) == 0 || errno != EACCES) return false;
  owner = st.st_uid;
  return true;
}

}  // namespace

StoreFolderFacts inspect_store_folder(const std::filesystem::path& data_dir) {
  StoreFolderFacts facts;
  std::error_code ec;
  const auto store = data_dir / kStoreFileName;
  const auto status = std::filesystem::symlink_status(store, ec);
  // symlink_status sees a dangling link as present, while status follows it. So a dangling link,
  // like a folder, counts as not a file.
  facts.store_not_a_file = !ec && std::filesystem::exists(status) &&
                           !std::filesystem::is_regular_file(std::filesystem::status(store, ec));
  const auto where = nearest_existing(data_dir);
  // folder stays empty while the data folder exists, which store_open_failure reads as "not
  // missing".
  if (where != data_dir) facts.folder = where;
  struct statvfs fs {};
  if (::statvfs(where.c_str(), &fs) == 0) {
    facts.read_only = (fs.f_flag & ST_RDONLY) != 0;
    // f_bavail and f_favail count the blocks and file entries left to unprivileged users.
    facts.full = fs.f_bavail == 0 || fs.f_favail == 0;
  }
  // Permissions besides a read-only mount: a folder this user may not write to.
  if (!facts.read_only && ::access(where.c_str(), W_OK) != 0)
    facts.read_only = errno == EACCES || errno == EROFS;

  // Another user's folder or file is no matter of its mode: chmod is not this user's to run, and
  // the fix is to take it back. SQLite also needs its companion files of the last run.
  uid_t owner = 0;
  // Making the store in a folder needs both write and search access to it.
  bool foreign = foreign_and_closed(where, W_OK | X_OK, owner);
  if (foreign) {
    facts.foreign = where;
  } else if (where == data_dir) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const auto file = data_dir / (std::string(kStoreFileName) + suffix);
      if (foreign_and_closed(file, R_OK | W_OK, owner)) {
        foreign = true;
        facts.foreign = file;
        break;
      }
    }
  }
  if (foreign) {
    // The owner falls back to "uid N". This user falls back to the bare number, because it goes
    // into the chown command.
    facts.foreign_owner = platform::user_name(owner).value_or("uid " + std::to_string(owner));
    facts.user = platform::user_name(::geteuid()).value_or(std::to_string(::geteuid()));
  }
  return facts;
}

std::string store_open_failure(const std::filesystem::path& data_dir, const StoreFolderFacts& facts,
                               std::string_view detail) {
  const std::string dir = data_dir.string();
  const bool missing = !facts.folder.empty() && facts.folder != data_dir;
  // Checks run in a fixed order: not a file, foreign owner, read-only, full disk, then SQLite's
  // detail.
  if (facts.store_not_a_file) {
    return fmt::format("{} {} is not a file: move it out of the way and start Vigil again.", kStoreNotOpened,
                       (data_dir / kStoreFileName).string());
  }
  if (!facts.foreign.empty()) {
    const std::string foreign = facts.foreign.string();
    // When the foreign folder is the missing folder's parent, only that parent is named for the
    // chown, without -R.
    if (missing && facts.foreign == facts.folder) {
      return fmt::format(
          "{} The folder {} belongs to another user ({}), so Vigil can't make its data folder {} in it. "
          "Make it yours again with \"sudo chown {} {}\" and start Vigil again.",
          kStoreNotOpened, foreign, facts.foreign_owner, dir, shell_quoted(facts.user),
          shell_quoted(foreign));
    }
    const bool folder = facts.foreign == data_dir;
    // Otherwise the whole data folder is taken back with -R, whether the foreign path was the
    // folder or one of the store's files.
    return fmt::format(
        "{} The {} {} belongs to another user ({}), so Vigil can't write to it. Make {} yours again with "
        "\"sudo chown -R {} {}\" and start Vigil again.",
        kStoreNotOpened, folder ? "folder" : "file", foreign, facts.foreign_owner,
        folder ? "it" : "the folder", shell_quoted(facts.user), shell_quoted(dir));
  }
  if (facts.read_only) {
    if (missing) {
      return fmt::format("{} The folder {} is read-only, so Vigil can't make its data folder {} in it.",
                         kStoreNotOpened, facts.folder.string(), dir);
    }
    return fmt::format(
        "{} The folder {} is read-only: Vigil keeps its data there and must be able to write to it.",
        kStoreNotOpened, dir);
  }
  if (facts.full) {
    return fmt::format("{} The disk that holds {} is full: free some space and start Vigil again.",
                       kStoreNotOpened, dir);
  }
  return fmt::format("{} {}: {}.", kStoreNotOpened, dir, detail);
}

}  // namespace vigil::app
