#include "app/update/install.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include "app/update/package.hpp"
#include "platform/folder_swap.hpp"

namespace vigil::app::update {
namespace {

namespace fs = std::filesystem;

// A fresh folder beside the installed one, removed again unless released.
class StagingFolder {
 public:
  static Result<StagingFolder> create(const fs::path& installed) {
    std::string pattern =
        (installed.parent_path() / ("." + installed.filename().string() + ".update-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return fail(ErrorKind::io, "The new version could not be unpacked beside " + installed.string() + ".");
    }
    return StagingFolder(pattern);
  }
  StagingFolder(StagingFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  StagingFolder& operator=(StagingFolder&&) = delete;
  ~StagingFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

bool plain_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

Status check_layout(const fs::path& staged, const fs::path& executable_name) {
  const fs::path program = staged / executable_name;
  std::error_code ec;
  const auto perms = fs::symlink_status(program, ec).permissions();
  if (!plain_file(program) || (perms & fs::perms::owner_exec) == fs::perms::none) {
    return fail(ErrorKind::invalid_input, "The package holds no program " + executable_name.string() + ".");
  }
  if (!plain_file(staged / kInstallMarker)) {
    return fail(ErrorKind::invalid_input, "The package is not an installation folder.");
  }
  return {};
}

}  // namespace

Result<InstallTarget> install_target(const fs::path& running_executable) {
  const fs::path folder = running_executable.parent_path();
  if (folder.empty() || folder == folder.root_path() || running_executable.filename().empty()) {
    return fail(ErrorKind::io, "The program does not run from an installation folder.");
  }
  if (!plain_file(folder / kInstallMarker)) {
    return fail(ErrorKind::io, folder.string() + " was not installed from an update package.");
  }
  if (!platform::folder_writable(folder) || !platform::folder_writable(folder.parent_path())) {
    return fail(ErrorKind::io, folder.string() + " cannot be written.");
  }
  return InstallTarget{folder, folder / running_executable.filename()};
}

Status install_package(const InstallTarget& target, std::string_view package) {
  VIGIL_TRY_ASSIGN(StagingFolder staged, StagingFolder::create(target.folder));
  // mkdtemp makes the folder private; the new folder is as open as the one it replaces.
  std::error_code ec;
  fs::permissions(staged.path(), fs::status(target.folder, ec).permissions() & fs::perms::mask, ec);
  VIGIL_TRY(unpack_package(package, staged.path()));
  VIGIL_TRY(check_layout(staged.path(), target.executable.filename()));
  VIGIL_TRY(platform::sync_tree(staged.path()));
  VIGIL_TRY(platform::exchange_folders(staged.path(), target.folder));
  // The staging name now holds the old folder, which the staging folder's end removes.
  return {};
}

}  // namespace vigil::app::update
