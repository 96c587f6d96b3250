/*
 * Flushes folder trees and swaps two folders with renameat2's RENAME_EXCHANGE. Both rest on
 * sync_one, which opens a path without following a link and fsyncs it. Every error is built by
 * io_error as "step path: reason".
 */
#include "platform/folder_swap.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace vigil::platform {
namespace {

auto io_error(const char* step, const std::filesystem::path& path, int err) {
  return fail(ErrorKind::io, std::string(step) + " " + path.string() + ": " + std::strerror(err));
}

Status sync_one(const std::filesystem::path& path, bool folder) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return io_error("open", path, errno);
  const bool synced = ::fsync(fd) == 0;
  // errno is saved at once, since close may overwrite it.
  const int err = errno;
  ::close(fd);
  if (!synced) return io_error("flush", path, err);
  return {};
}

std::filesystem::path parent_of(const std::filesystem::path& path) {
  const auto parent = path.parent_path();
  // A bare name has an empty parent; "." makes its folder the working folder.
  return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace

Status sync_tree(const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(root, ec);
  if (ec) return io_error("list", root, ec.value());
  for (const std::filesystem::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return io_error("list", root, ec.value());
    const auto status = it->symlink_status(ec);
    if (ec) return io_error("read", it->path(), ec.value());
    // Links are skipped rather than opened, since O_NOFOLLOW would fail on them.
    if (std::filesystem::is_symlink(status)) continue;
    VIGIL_TRY(sync_one(it->path(), std::filesystem::is_directory(status)));
  }
  if (ec) return io_error("list", root, ec.value());
  // The root is flushed last, after everything below it.
  return sync_one(root, true);
}

Status exchange_folders(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
    return io_error("swap", a, errno);
  }
  // The swap reaches the disk with the parents' entries; it has happened either way.
  [[maybe_unused]] auto a_parent = sync_one(parent_of(a), true);
  // The second flush is skipped when both entries share a folder; both results are ignored because
  // the swap already happened.
  if (parent_of(a) != parent_of(b)) [[maybe_unused]]
    auto b_parent = sync_one(parent_of(b), true);
  return {};
}

bool folder_writable(const std::filesystem::path& folder) {
  // Adding or removing entries needs both write and search permission; access judges by the real
  // user ids.
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace vigil::platform
