#pragma once
// What the collector needs to know of a file on disk: its kind, size, times and identity.
//
// Identity text. A file keeps its identity across appends and renames and gets a new one when it is
// deleted and created again under the same name. Two forms, chosen by what the file system reports:
//   "c" + the birth time as a decimal count of 100-nanosecond intervals since 1601-01-01 UTC (the
//       count a Windows creation time uses), without leading zeros, when the file system reports a
//       birth time (ext4, XFS and btrfs do): a re-created file is born later;
//   "i" + the device number + "." + the inode number, both decimal, otherwise: a re-created file
//       usually gets another inode, though a file system may hand a freed inode out again.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"

struct statx;  // <sys/stat.h>

namespace vigil {

enum class FileKind { regular, directory, symlink, other };

struct FileMeta {
  FileKind kind = FileKind::other;
  std::uint64_t size = 0;
  // 100-nanosecond intervals since 1601-01-01 UTC.
  std::optional<std::int64_t> birth_time;
  std::int64_t mtime = 0;
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;

  friend bool operator==(const FileMeta&, const FileMeta&) = default;
};

// Seconds and nanoseconds since the Unix epoch as 100-nanosecond intervals since 1601-01-01 UTC.
std::int64_t to_file_time(std::int64_t unix_seconds, std::uint32_t nanoseconds);

// Metadata of the path itself: a final symbolic link is described, never followed.
Result<FileMeta> stat_path(const std::filesystem::path& path);
// Metadata of `name` inside the open folder `dir_fd`, a final symbolic link described as with
// stat_path; cheaper than a full path when many files of one folder are looked at.
Result<FileMeta> stat_at(int dir_fd, const char* name);
// Metadata of an open descriptor.
Result<FileMeta> stat_fd(int fd);
// The metadata that a statx asked for STATX_TYPE, SIZE, MTIME, INO and BTIME (or more) found.
FileMeta file_meta_of(const struct statx& st);

std::string file_id_text(const FileMeta& meta);

// The system's text for an errno value.
std::string errno_text(int err);

}  // namespace vigil
