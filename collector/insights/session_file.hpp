#pragma once
// Reading an assistant's session file again for the views (transcripts, titles, thread names,
// rate limits). Bounded like the scan's incremental reader: a line longer than 8 MiB is skipped
// without being held whole, and a zstd file yields at most 512 MiB of decompressed text. Every
// file is opened by open_regular_file, so a file another user has a hand in reads as one that
// cannot be opened (judged_open.hpp).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vigil {

// A regular file opened for reading, with its size and modification time as the open file has
// them: the one fstat that checks the file serves its caller too (titles open thousands of files).
struct OpenedFile {
  // The file's descriptor, closed with it.
  class Descriptor {
   public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept;
    Descriptor& operator=(Descriptor&& other) noexcept;
    ~Descriptor();
    int get() const { return fd_; }

   private:
    int fd_ = -1;
  };
  Descriptor file;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
};

// Opens through open_judged (judged_open.hpp), following a final link: fails with ErrorKind::foreign
// when another user has a hand in the file the descriptor holds; else when the file cannot be
// opened or is not a regular file, with the system's message or "not a regular file". A named pipe
// or a device in the file's place is refused without waiting on it. Takes the path's text, as
// titles open thousands of files and a std::filesystem::path splits itself into parts when built.
Result<OpenedFile> open_regular_file(const std::string& path);

// The whole of a file opened with open_regular_file, as far as it reaches when read; none on a
// read error.
std::optional<std::string> read_whole(OpenedFile file);

class SessionLines {
 public:
  static constexpr std::size_t kBufferBytes = 262'144;
  static constexpr std::size_t kMaxLineBytes = 8'388'608;              // without the line feed
  static constexpr std::uint64_t kMaxDecompressedBytes = 536'870'912;  // per compressed file

  SessionLines(SessionLines&&) noexcept;
  SessionLines& operator=(SessionLines&&) noexcept;
  ~SessionLines();

  // The next line without its "\n" (a last line without one counts too), valid until the next
  // call. None at the end of the file, and from the first read or decompression error on.
  std::optional<std::string_view> next();

  // The lines did not cover the whole file: a read or decompression error, the output cap, or
  // an over-long line that was skipped.
  bool incomplete() const;
  // Over-long lines skipped so far.
  std::uint64_t skipped_lines() const;

 private:
  struct Impl;
  explicit SessionLines(std::unique_ptr<Impl> impl);
  friend Result<SessionLines> open_session_file(OpenedFile file, const std::filesystem::path& path);
  std::unique_ptr<Impl> impl_;
};

// Opens a session file for reading by lines: through a zstd stream decoder when its extension is
// exactly "zst", as it is otherwise. Fails when the file cannot be opened or the decoder cannot
// be set up, with the system's or the decoder's message.
Result<SessionLines> open_session_file(const std::filesystem::path& path);
// The same over a file already opened from `path` (whose extension decides).
Result<SessionLines> open_session_file(OpenedFile file, const std::filesystem::path& path);

// The file's last 1 MiB as it was when opened, read in one go; `whole` when that is all of it.
struct FileTail {
  std::string bytes;
  bool whole = false;
};

// None when the file cannot be opened or read.
std::optional<FileTail> read_tail(const std::filesystem::path& path);
// The same over a file already opened; none when it cannot be read.
std::optional<FileTail> read_tail(OpenedFile file);

// A tail's lines as tail_lines splits them, newest first; views into `tail`.
std::vector<std::string_view> tail_line_views(const FileTail& tail);

// The lines of the file's last 1 MiB, newest first. Split at every "\n" ("\r" stays in its line);
// the piece after the last "\n" is a line too, possibly empty; for a file larger than 1 MiB the
// first, partial piece is dropped. A file that cannot be opened or read gives no lines.
std::vector<std::string> tail_lines(const std::filesystem::path& path);

}  // namespace vigil
