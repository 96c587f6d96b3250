/*
 * Turns statx results into FileMeta, converting times from Unix seconds to 100-ns intervals since
 * 1601. The three stat functions differ only in how the file is named (a path, a folder descriptor
 * plus a name, or an open descriptor), and all of them pass through file_meta_of. A failure comes
 * back as an io error carrying errno's text.
 */
#include "collector/file_meta.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace vigil {
namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochDelta = 11'644'473'600;

// Some file systems do not fill in the birth time, so file_meta_of checks stx_mask before using
// it.
constexpr unsigned kMask = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_INO | STATX_BTIME;

}  // namespace

FileMeta file_meta_of(const struct statx& st) {
  FileMeta m;
  const auto type = st.stx_mode & S_IFMT;
  m.kind = type == S_IFREG   ? FileKind::regular
           : type == S_IFDIR ? FileKind::directory
           : type == S_IFLNK ? FileKind::symlink
                             : FileKind::other;
  m.size = st.stx_size;
  if ((st.stx_mask & STATX_BTIME) != 0)
    m.birth_time = to_file_time(st.stx_btime.tv_sec, st.stx_btime.tv_nsec);
  m.mtime = to_file_time(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
  // Major in the high 32 bits, minor in the low: major 8 and minor 1 give 34359738369.
  m.dev = (static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
  m.ino = st.stx_ino;
  return m;
}

std::int64_t to_file_time(std::int64_t unix_seconds, std::uint32_t nanoseconds) {
  // Sub-100-ns precision is truncated: Unix time 0 plus 150 ns gives 116444736000000001.
  return (unix_seconds + kEpochDelta) * 10'000'000 + nanoseconds / 100;
}

std::string errno_text(int err) {
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not live in buf.
  return strerror_r(err, buf, sizeof buf);
}

Result<FileMeta> stat_path(const std::filesystem::path& path) {
  struct statx st {};
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, kMask, &st) != 0) {
    return fail(ErrorKind::io, errno_text(errno));
  }
  return file_meta_of(st);
}

Result<FileMeta> stat_at(int dir_fd, const char* name) {
  struct statx st {};
  if (statx(dir_fd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, kMask, &st) != 0) {
    return fail(ErrorKind::io, errno_text(errno));
  }
  return file_meta_of(st);
}

Result<FileMeta> stat_fd(int fd) {
  struct statx st {};
  // With AT_EMPTY_PATH, the empty name describes the descriptor itself.
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, kMask, &st) != 0)
    return fail(ErrorKind::io, errno_text(errno));
  return file_meta_of(st);
}

std::string file_id_text(const FileMeta& meta) {
  if (meta.birth_time) return "c" + std::to_string(*meta.birth_time);
  return "i" + std::to_string(meta.dev) + "." + std::to_string(meta.ino);
}

}  // namespace vigil
