/*
 * Prepares the data folder and hands whole-file writes to the platform layer.
 */
#include "app/shell/private_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_replace.hpp"

namespace vigil::app {

bool make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  struct stat st {};
  // Errors from creation are ignored and this check decides. lstat does not follow a link, so a
  // symbolic link in the folder's place fails the check.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  // chmod runs only when the permission bits differ, for example 0755.
  return (st.st_mode & 0777) == 0700 || ::chmod(dir.c_str(), 0700) == 0;
}

bool write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  return platform::replace_file(path, bytes).has_value();
}

}  // namespace vigil::app
