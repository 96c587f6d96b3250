#include "app/sync/kept_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/unique_fd.hpp"

namespace vigil::app {
namespace {

namespace fs = std::filesystem;

std::unexpected<Error> kept_error(const fs::path& path, int error) {
  return fail(ErrorKind::io, path.string() + ": " + std::strerror(error));
}

// Puts something at the first free kept name with `place(path)`, which answers 0 or the errno it
// failed with (EEXIST: that name is taken). The last name is cleared first: no name is left free.
template <class Place>
Result<std::string> at_first_free_name(const fs::path& dir, std::string_view kept, Place place) {
  for (int index = 0;; ++index) {
    const bool last = index + 1 == kKeptFiles;
    std::string name = kept_name(kept, index);
    const fs::path path = dir / name;
    // unlink removes a link itself, and never a folder.
    if (last && ::unlink(path.c_str()) != 0 && errno != ENOENT) return kept_error(path, errno);
    const int error = place(path);
    if (error == 0) return name;
    if (error != EEXIST || last) return kept_error(path, error);
  }
}

int write_new_file(const fs::path& path, std::string_view bytes) {
  // O_EXCL: created here or not at all; a link at the name (even a dangling one) is EEXIST.
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return errno;
  int error = 0;
  while (!bytes.empty() && error == 0) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      error = errno;
    }
  }
  if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  if (fd.close() != 0 && error == 0) error = errno;
  if (error != 0) ::unlink(path.c_str());
  return error;
}

// A rename that never replaces what is at `to`. A file system without RENAME_NOREPLACE (NFS) gets
// the same from a second link, which is never made over an existing name either.
int move_to_new_name(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    const int error = errno;
    ::unlink(to.c_str());
    return error;
  }
  return 0;
}

// The new name reaches the disk with the folder's entry.
void sync_folder(const fs::path& dir) {
  const platform::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) (void)::fsync(fd.get());
}

}  // namespace

std::string kept_name(std::string_view kept, int index) {
  std::string name(kept);
  if (index > 0) name += "." + std::to_string(index);
  return name;
}

Result<std::string> keep_bytes(const fs::path& dir, std::string_view kept, std::string_view bytes) {
  auto name =
      at_first_free_name(dir, kept, [&](const fs::path& path) { return write_new_file(path, bytes); });
  if (name) sync_folder(dir);
  return name;
}

Result<std::string> keep_by_moving(const fs::path& dir, std::string_view file, std::string_view kept) {
  const fs::path from = dir / file;
  auto name =
      at_first_free_name(dir, kept, [&](const fs::path& path) { return move_to_new_name(from, path); });
  if (!name) return name;
  const fs::path moved = dir / *name;
  struct stat st {};
  if (::lstat(moved.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
    (void)::fchmodat(AT_FDCWD, moved.c_str(), S_IRUSR | S_IWUSR, AT_SYMLINK_NOFOLLOW);
  sync_folder(dir);
  return name;
}

}  // namespace vigil::app
