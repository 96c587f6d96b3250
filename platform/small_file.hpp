#pragma once
// Opening a file whose name anyone may have put something else at (a settings file, a log), and
// reading it when it is a small regular file, so that what stands there never holds Vigil up and
// never fills its memory:
//
// - Never waited on: it is opened non-blocking, so a named pipe with no writer, or a device, at
//   the name answers at once; and never as a controlling terminal.
// - Only a regular file is handed over: anything else is a fault that says what kind it is.
// - Read only up to a bound in bytes: a larger file is refused by its size, unread. A file that
//   grows past the bound while it is read is refused too: the text is always the whole file.
// - The faults are told apart so that each caller can decide: nothing there, kept from this user,
//   failing on the disk, not a regular file, too large; or nothing known of the file at all, as the
//   system could not open or read it just now. Every fault but that last one says something of the
//   file: a caller that sets a file aside for its fault does so for those alone.
// - A call a signal interrupts (EINTR) is made again: an interruption is never a fault.
//
// Links are followed unless the caller adds O_NOFOLLOW (then a link is not a regular file).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "platform/unique_fd.hpp"

namespace vigil::platform {

// What stands at a name, when it is not a regular file.
enum class FileKind { folder, named_pipe, socket, device, link, other };

// What stands at a name of the type `mode` (its S_IFMT bits) that is not a regular file.
FileKind file_kind_of(mode_t mode);

// "a folder", "a named pipe", "a socket", "a device", "a symbolic link", "not a plain file".
std::string_view file_kind_phrase(FileKind kind);

struct FileFault {
  enum class Kind {
    missing,  // nothing at the name, or a file where a folder of its path should be
    refused,  // kept from this user by its owner or mode, or those of a folder above it
    // There, but at fault itself: the disk fails to read it (EIO), its bytes fail their checksum
    // (EBADMSG) or its file system found it damaged (EUCLEAN), it is larger than this process can
    // address (EOVERFLOW), or it is a loop of links.
    unreadable,
    not_a_file,  // a folder, a named pipe, a socket, a device (a link, with O_NOFOLLOW)
    too_large,   // more bytes than the bound
    // Nothing is known of the file: the system could not open or read it just now for any other
    // reason, as this process is out of descriptors (EMFILE), the system is (ENFILE), memory ran
    // short (ENOMEM), another open of it holds a lease (EAGAIN: a file server's, a sync tool's), or
    // the network file system it is on lost its server for a moment (ESTALE, ETIMEDOUT, ENOTCONN).
    // The same call may well work later.
    transient,
  };
  Kind kind = Kind::unreadable;
  int error = 0;                    // missing, refused, unreadable, transient: the errno
  FileKind type = FileKind::other;  // not_a_file
  std::uintmax_t size = 0;          // too_large: its size (at least the bound plus one)
};

struct OpenedFile {
  UniqueFd fd;
  std::uintmax_t size = 0;  // when it was opened
};

// Opens the regular file at `path` with `flags` (O_RDONLY; or O_WRONLY | O_APPEND | O_CREAT, ...;
// O_NONBLOCK, O_NOCTTY and O_CLOEXEC are always added), `create_mode` for a file it creates. What
// is not a regular file is closed again at once and answered as a fault.
std::expected<OpenedFile, FileFault> open_regular_file(const std::filesystem::path& path, int flags,
                                                       mode_t create_mode = 0600);

// The whole text of the regular file at `path` when it holds at most `max_bytes` bytes.
std::expected<std::string, FileFault> read_small_file(const std::filesystem::path& path,
                                                      std::uintmax_t max_bytes);

// The same for a file already opened (for a caller that checks what it opened before it reads).
std::expected<std::string, FileFault> read_opened_file(OpenedFile& file, std::uintmax_t max_bytes);

}  // namespace vigil::platform
