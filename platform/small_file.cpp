#include "platform/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace vigil::platform {
namespace {

std::unexpected<FileFault> fault(FileFault::Kind kind, int error) {
  return std::unexpected(FileFault{.kind = kind, .error = error});
}

// What a failed open, fstat or read says of the file when it failed with `error`: `kind` for the
// errors that say the file, or the disk under it, is at fault; nothing for any other, which come of
// this process, of the system, or of the way to the file (a network file system whose server went
// away for a moment: ESTALE, ETIMEDOUT, ENOTCONN, ...), so that no caller sets a file aside for them.
FileFault::Kind unless_transient(FileFault::Kind kind, int error) {
  switch (error) {
    case EIO:        // the disk failed to read it
    case EBADMSG:    // its bytes fail their checksum on the disk
    case EUCLEAN:    // the file system found it damaged
    case EOVERFLOW:  // larger than any size this process can hold
      return kind;
    default:
      return FileFault::Kind::transient;
  }
}

std::unexpected<FileFault> not_a_file(FileKind type) {
  return std::unexpected(FileFault{.kind = FileFault::Kind::not_a_file, .type = type});
}

// Why `open` failed with `error`. Some kinds of file say so only by refusing the open (a socket,
// a pipe without a reader for a writer, a link under O_NOFOLLOW): a look at the name tells which.
std::unexpected<FileFault> open_fault(const std::filesystem::path& path, int flags, int error) {
  using Kind = FileFault::Kind;
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return fault(Kind::missing, error);
    case EACCES:
    case EPERM:
      return fault(Kind::refused, error);
    case EISDIR:
      return not_a_file(FileKind::folder);
    case ENXIO:
    case ELOOP: {
      struct stat st {};
      const int follow = (flags & O_NOFOLLOW) != 0 ? AT_SYMLINK_NOFOLLOW : 0;
      if (::fstatat(AT_FDCWD, path.c_str(), &st, follow) == 0 && !S_ISREG(st.st_mode) &&
          (error == ENXIO || S_ISLNK(st.st_mode))) {
        return not_a_file(file_kind_of(st.st_mode));
      }
      return fault(Kind::unreadable, error);
    }
    default:
      return fault(unless_transient(Kind::unreadable, error), error);
  }
}

}  // namespace

FileKind file_kind_of(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR:
      return FileKind::folder;
    case S_IFIFO:
      return FileKind::named_pipe;
    case S_IFSOCK:
      return FileKind::socket;
    case S_IFCHR:
    case S_IFBLK:
      return FileKind::device;
    case S_IFLNK:
      return FileKind::link;
    default:
      return FileKind::other;
  }
}

std::string_view file_kind_phrase(FileKind kind) {
  switch (kind) {
    case FileKind::folder:
      return "a folder";
    case FileKind::named_pipe:
      return "a named pipe";
    case FileKind::socket:
      return "a socket";
    case FileKind::device:
      return "a device";
    case FileKind::link:
      return "a symbolic link";
    case FileKind::other:
      break;
  }
  return "not a plain file";
}

std::expected<OpenedFile, FileFault> open_regular_file(const std::filesystem::path& path, int flags,
                                                       mode_t create_mode) {
  // Not blocking: a named pipe at the name would hold the caller until something opened its other
  // end.
  const int all_flags = flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  UniqueFd fd;
  do {
    fd.reset(::open(path.c_str(), all_flags, create_mode));
  } while (!fd && errno == EINTR);
  if (!fd) return open_fault(path, all_flags, errno);
  struct stat st {};
  int stated = 0;
  do {
    stated = ::fstat(fd.get(), &st);
  } while (stated != 0 && errno == EINTR);
  if (stated != 0) return fault(unless_transient(FileFault::Kind::unreadable, errno), errno);
  if (!S_ISREG(st.st_mode)) return not_a_file(file_kind_of(st.st_mode));
  return OpenedFile{std::move(fd), static_cast<std::uintmax_t>(st.st_size)};
}

std::expected<std::string, FileFault> read_small_file(const std::filesystem::path& path,
                                                      std::uintmax_t max_bytes) {
  auto opened = open_regular_file(path, O_RDONLY);
  if (!opened) return std::unexpected(opened.error());
  return read_opened_file(*opened, max_bytes);
}

std::expected<std::string, FileFault> read_opened_file(OpenedFile& opened, std::uintmax_t max_bytes) {
  const auto too_large = [](std::uintmax_t size) {
    return std::unexpected(FileFault{.kind = FileFault::Kind::too_large, .size = size});
  };
  if (opened.size > max_bytes) return too_large(opened.size);
  std::string text;
  text.reserve(static_cast<std::size_t>(opened.size));
  // One byte past the bound tells a file that grew while it was read.
  std::array<char, 16 * 1024> chunk{};
  while (text.size() <= max_bytes) {
    const ssize_t n = ::read(opened.fd.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fault(unless_transient(FileFault::Kind::unreadable, errno), errno);
    if (n == 0) return text;
    text.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return too_large(text.size());
}

}  // namespace vigil::platform
