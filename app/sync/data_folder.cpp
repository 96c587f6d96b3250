#include "app/sync/data_folder.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "app/context/app_config.hpp"
#include "base/shell_quote.hpp"
#include "collector/store.hpp"
#include "platform/autostart.hpp"
#include "platform/folders.hpp"
#include "platform/single_instance.hpp"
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

// Whether `path` exists (not followed when a link) and is what a start as root left: root's, while
// this user is not root.
bool left_by_root(const std::filesystem::path& path) {
  struct stat st {};
  return ::geteuid() != 0 && ::lstat(path.c_str(), &st) == 0 && st.st_uid == 0;
}

// Whether `folder` (followed when a link), or anything in it, is what a start as root left. What
// can't be looked into is root's folder, which was seen before it.
bool tree_left_by_root(const std::filesystem::path& folder) {
  struct stat st {};
  if (::geteuid() == 0 || ::stat(folder.c_str(), &st) != 0) return false;
  if (st.st_uid == 0) return true;
  if (!S_ISDIR(st.st_mode)) return false;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(
      folder, std::filesystem::directory_options::skip_permission_denied, ec);
  for (const std::filesystem::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (left_by_root(it->path())) return true;
  }
  return false;
}

// The folder a data folder reached through a link lies in; empty when its name is no link.
std::filesystem::path link_target_of(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(dir, ec)) return {};
  auto target = std::filesystem::canonical(dir, ec);
  return ec ? std::filesystem::path() : target;
}

// "A", "A and B", "A, B and C".
std::string listed(const std::vector<std::filesystem::path>& paths) {
  std::string out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += i + 1 == paths.size() ? " and " : ", ";
    out += paths[i].string();
  }
  return out;
}

// " Make it yours again with "sudo chown …" and start Vigil again.": only ever for Vigil's own
// folders and files. `first` is what the sentence before named (the data folder, reached through
// `link` when that is not empty, or the lock file); `also` what else of Vigil's another user owns,
// taken back by the same command, so that one start names all an older start left behind.
std::string take_back(std::string_view what, const std::string& user, const std::filesystem::path& first,
                      bool whole_folder, const std::filesystem::path& link = {},
                      const std::vector<std::filesystem::path>& also = {}) {
  std::string command =
      fmt::format("sudo chown {}{}", whole_folder || !also.empty() ? "-R " : "", shell_quoted(user));
  command += " " + shell_quoted(first.string());
  for (const auto& path : also) command += " " + shell_quoted(path.string());
  std::vector<std::string> clauses;
  if (!link.empty()) clauses.push_back(fmt::format("{} links to {}", link.string(), first.string()));
  if (!also.empty()) {
    clauses.push_back(
        fmt::format("{} {} to another user too", listed(also), also.size() == 1 ? "belongs" : "belong"));
  }
  if (clauses.empty())
    return fmt::format(" Make {} yours again with \"{}\" and start Vigil again.", what, command);
  return fmt::format(" {}: make {} yours again with \"{}\" and start Vigil again.",
                     clauses.size() == 1 ? clauses[0] : clauses[0] + ", and " + clauses[1],
                     also.empty() ? "that folder" : "them", command);
}

// "The folder …, named by XDG_RUNTIME_DIR, does not exist": what keeps the runtime folder from
// holding the lock; none when nothing does.
std::optional<std::string> runtime_folder_trouble(const std::filesystem::path& runtime) {
  const std::string folder = fmt::format("The folder {}, named by XDG_RUNTIME_DIR,", runtime.string());
  const std::string not_a_folder =
      fmt::format("{}, named by XDG_RUNTIME_DIR, is not a folder", runtime.string());
  struct stat st {};
  if (::stat(runtime.c_str(), &st) != 0) {
    if (errno == ENOENT) return folder + " does not exist";
    if (errno == ENOTDIR) return not_a_folder;
    return std::nullopt;
  }
  if (!S_ISDIR(st.st_mode)) return not_a_folder;
  uid_t owner = 0;
  if (foreign_and_closed(runtime, W_OK | X_OK, owner))
    return fmt::format("{} belongs to another user ({}), as su leaves it", folder,
                       platform::user_phrase(owner));
  return std::nullopt;
}

bool runtime_folder_read_only(const std::filesystem::path& runtime) {
  struct statvfs fs {};
  if (::statvfs(runtime.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) return true;
  return ::access(runtime.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS);
}

// What to do about a runtime folder that can't hold the lock. Not to go without one: the lock
// would then be another than the one this user's other starts take, and two copies could run.
std::string runtime_folder_advice(const std::filesystem::path& runtime) {
  const auto own = std::filesystem::path("/run/user") / std::to_string(::geteuid());
  struct stat st {};
  if (own != runtime && ::stat(own.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
      ::access(own.c_str(), W_OK | X_OK) == 0) {
    return fmt::format("Set XDG_RUNTIME_DIR to {}, your own runtime folder, and start Vigil again.",
                       own.string());
  }
  return fmt::format(
      "Start Vigil from a login of your own (the desktop, or ssh as {}), whose XDG_RUNTIME_DIR names a "
      "folder of yours.",
      this_user());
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

std::optional<std::filesystem::path> runtime_tray_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
    return platform::tray_images_folder(runtime, context::kIdentifier);
  return std::nullopt;
}

std::vector<std::filesystem::path> left_behind_elsewhere(const std::filesystem::path& data_dir) {
  std::vector<std::filesystem::path> out;
  const std::string name(context::kIdentifier);
  if (const auto runtime = platform::single_instance_dir(data_dir); runtime != data_dir) {
    if (const auto lock = platform::instance_lock_path(runtime, name); left_by_root(lock))
      out.push_back(lock);
  }
  if (const auto tray = runtime_tray_folder(); tray && tree_left_by_root(*tray)) out.push_back(*tray);
  const auto entry = platform::autostart_entry_path(name);
  if (entry && left_by_root(*entry)) out.push_back(*entry);
  // In a fresh home an older start as root made the folders these lie in too: left root's, they
  // keep the user's own programs from making their folders there and Vigil from replacing its
  // autostart entry. Only folders below the home folder are taken back; it and what lies above
  // it are the system's.
  const auto home = platform::profile_dir();
  std::vector<std::filesystem::path> made_for_them{data_dir.parent_path()};
  if (entry) made_for_them.push_back(entry->parent_path());
  for (const auto& folder : made_for_them) {
    if (home && within(folder, *home) && tidy(folder) != tidy(*home) && left_by_root(folder))
      out.push_back(folder);
  }
  return out;
}

DataFolderFacts inspect_data_folder(const std::filesystem::path& data_dir,
                                    std::initializer_list<std::string_view> files) {
  DataFolderFacts facts;
  const auto where = nearest_existing(data_dir);
  if (where != data_dir) facts.folder = where;
  if (auto home = platform::profile_dir()) facts.home = *home;
  std::error_code ec;
  if (!where.empty() && std::filesystem::exists(where, ec) && !std::filesystem::is_directory(where, ec)) {
    // A file where a folder has to be (~/.config, or the data folder's own name): nothing of the
    // rest can be seen through it.
    facts.not_a_folder = where;
    return facts;
  }
  if (where == data_dir) facts.link_target = link_target_of(data_dir);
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
  bool foreign =
      foreign_and_closed(facts.link_target.empty() ? where : facts.link_target, W_OK | X_OK, owner);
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
    facts.foreign_owner = platform::user_phrase(owner);
    facts.foreign_uid = owner;
    facts.user = this_user();
    // What a start as root left in the data folder is in the way: whatever else of Vigil's it left
    // is taken back with it, rather than at the next start.
    if (where == data_dir && owner == 0) facts.also_foreign = left_behind_elsewhere(data_dir);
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
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return facts;
  const auto found = std::filesystem::status(path, ec);
  if (ec == std::errc::too_many_symbolic_link_levels) {
    facts.store_unresolved = path.string() + ": " + ec.message();
  } else {
    facts.store_not_a_file = !std::filesystem::is_regular_file(found);
  }
  return facts;
}

std::string data_folder_failure(const DataUse& use, const std::filesystem::path& data_dir,
                                const DataFolderFacts& facts, std::string_view detail) {
  const std::string dir = data_dir.string();
  const bool missing = !facts.folder.empty() && facts.folder != data_dir;
  if (!facts.not_a_folder.empty()) {
    if (tidy(facts.not_a_folder) == tidy(data_dir)) {
      return fmt::format(
          "{} {} is a file, where Vigil keeps its data folder: move it out of the way and start "
          "Vigil again.",
          use.lead, dir);
    }
    return fmt::format(
        "{} {} is a file, not a folder, so Vigil can't make its data folder {} in it. Move the file out of "
        "the way, or point XDG_CONFIG_HOME to a folder of yours, and start Vigil again.",
        use.lead, facts.not_a_folder.string(), dir);
  }
  if (!facts.store_unresolved.empty()) {
    // The open refuses such a name before SQLite sees it: nothing was renamed aside or made there.
    return fmt::format(
        "{} The system can't resolve the path {} ({}), so Vigil left it as it is. Mend or remove the "
        "symbolic links on that path and start Vigil again.",
        use.lead, (data_dir / kStoreFileName).string(), facts.store_unresolved);
  }
  if (facts.store_not_a_file) {
    return fmt::format("{} {} is not a file: move it out of the way and start Vigil again.", use.lead,
                       (data_dir / kStoreFileName).string());
  }
  if (!facts.foreign.empty()) {
    const std::string owned = fmt::format("belongs to another user ({})", facts.foreign_owner);
    if (missing && facts.foreign == facts.folder) return cannot_make(use, data_dir, facts, owned, true);
    const bool folder = facts.foreign == data_dir;
    const bool linked = !facts.link_target.empty();
    if (facts.foreign_uid != 0) {
      // Never this user's: taken over, what its owner put there would be taken for the user's own.
      return fmt::format(
          "{} The {} {} {}, so Vigil can't {} it, and it takes nothing of theirs for yours. Point "
          "XDG_CONFIG_HOME to a folder of your own and start Vigil again.",
          use.lead, folder ? "folder" : "file", facts.foreign.string(), owned,
          folder ? "write to" : use.file_use);
    }
    // Vigil's own folder, or a file in it: what a start as root leaves behind, taken back whole.
    return fmt::format(
        "{} The {} {} {}, so Vigil can't {} it.{}", use.lead, folder ? "folder" : "file",
        facts.foreign.string(), owned, folder ? "write to" : use.file_use,
        take_back(folder ? "it" : "the folder", facts.user, linked ? facts.link_target : data_dir, true,
                  linked ? data_dir : std::filesystem::path(), facts.also_foreign));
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

std::string store_held_failure(const std::filesystem::path& data_dir) {
  return fmt::format("{} Another program holds {}: close it and start Vigil again.", kStoreUse.lead,
                     (data_dir / kStoreFileName).string());
}

std::string instance_lock_failure(const std::filesystem::path& data_dir, const std::filesystem::path& lock,
                                  std::string_view detail) {
  if (lock.parent_path() == data_dir) {
    const auto facts = inspect_data_folder(data_dir, {lock.filename().native()});
    if (facts.store_not_a_file || facts.read_only || facts.full || !facts.foreign.empty() ||
        !facts.not_a_folder.empty())
      return data_folder_failure(kStoreUse, data_dir, facts, detail);
    return std::string(detail);
  }
  // The runtime folder ($XDG_RUNTIME_DIR): named with what to do when it can't hold the lock.
  const auto runtime = lock.parent_path();
  const std::string lead = fmt::format("Vigil couldn't make its lock file {}.", lock.string());
  if (const auto trouble = runtime_folder_trouble(runtime)) {
    return fmt::format("{} {}. {}", lead, *trouble, runtime_folder_advice(runtime));
  }
  // What a start as root may leave there is the lock file; what else of Vigil's it left (the data
  // folder, the tray images, the autostart entry) is taken back with it.
  uid_t owner = 0;
  if (foreign_and_closed(lock, R_OK | W_OK, owner) && owner != 0) {
    return fmt::format(
        "The file {} belongs to another user ({}), so Vigil can't use it, and it takes nothing "
        "of theirs for yours. {}",
        lock.string(), platform::user_phrase(owner), runtime_folder_advice(runtime));
  }
  if (foreign_and_closed(lock, R_OK | W_OK, owner)) {
    std::vector<std::filesystem::path> also;
    if (const auto target = link_target_of(data_dir); tree_left_by_root(target.empty() ? data_dir : target))
      also.push_back(target.empty() ? data_dir : target);
    for (auto& path : left_behind_elsewhere(data_dir)) {
      if (path != lock) also.push_back(std::move(path));
    }
    return fmt::format("The file {} belongs to another user ({}), so Vigil can't use it.{}", lock.string(),
                       platform::user_phrase(owner), take_back("it", this_user(), lock, false, {}, also));
  }
  if (runtime_folder_read_only(runtime)) {
    return fmt::format("{} The folder {}, named by XDG_RUNTIME_DIR, is read-only. {}", lead, runtime.string(),
                       runtime_folder_advice(runtime));
  }
  return std::string(detail);
}

}  // namespace vigil::app
