#include "app/sync/store_folder.hpp"

#include <sys/statvfs.h>
#include <unistd.h>
#include <cerrno>

#include <fmt/format.h>

#include "collector/store.hpp"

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

}  // namespace

StoreFolderFacts inspect_store_folder(const std::filesystem::path& data_dir) {
  StoreFolderFacts facts;
  std::error_code ec;
  const auto store = data_dir / kStoreFileName;
  const auto status = std::filesystem::symlink_status(store, ec);
  facts.store_not_a_file = !ec && std::filesystem::exists(status) &&
                           !std::filesystem::is_regular_file(std::filesystem::status(store, ec));
  const auto where = nearest_existing(data_dir);
  struct statvfs fs {};
  if (::statvfs(where.c_str(), &fs) == 0) {
    facts.read_only = (fs.f_flag & ST_RDONLY) != 0;
    facts.full = fs.f_bavail == 0 || fs.f_favail == 0;
  }
  // Permissions besides a read-only mount: a folder this user may not write to.
  if (!facts.read_only && ::access(where.c_str(), W_OK) != 0)
    facts.read_only = errno == EACCES || errno == EROFS;
  return facts;
}

std::string store_open_failure(const std::filesystem::path& data_dir, const StoreFolderFacts& facts,
                               std::string_view detail) {
  const std::string dir = data_dir.string();
  if (facts.store_not_a_file) {
    return fmt::format("{} {} is not a file: move it out of the way and start Vigil again.", kStoreNotOpened,
                       (data_dir / kStoreFileName).string());
  }
  if (facts.read_only) {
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
