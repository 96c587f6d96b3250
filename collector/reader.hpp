#pragma once
// Incremental reading of line files (JSON Lines that assistants append to). Each scan continues at
// the byte offset where the previous one stopped, hands every new complete line to the file's line
// parser and reports how far it got; the caller keeps that in the file's `FileState` row. Files
// compressed with zstd are always read whole. Nothing here touches the store.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "collector/file_meta.hpp"
#include "collector/file_state.hpp"
#include "collector/judged_open.hpp"

namespace vigil {

// How a stored read state says a file is to be read.
enum class ReadDecision {
  Unchanged,  // nothing to read
  Continue,   // read on from the stored offset with the stored parser State
  Restart,    // read from offset 0 with a fresh parser State
};

struct ReadProgress {
  // Just after the last consumed line; for a compressed file its compressed size.
  std::uint64_t offset = 0;
  // Consumed by this read (line ends and skipped over-long lines included; for a compressed file,
  // decompressed bytes). A partial last line is never consumed.
  std::uint64_t bytes_read = 0;
  // True when the end of the file was reached; false when the budget or the deadline stopped it.
  bool at_end = false;

  friend bool operator==(const ReadProgress&, const ReadProgress&) = default;
};

inline constexpr std::size_t kLineReadLimit = 8'388'609;            // a line longer than 8 MiB is skipped
inline constexpr std::size_t kSkipChunk = 8'388'608;                // read size while skipping one
inline constexpr std::size_t kReadBuffer = 262'144;                 // bytes asked of the file per read
inline constexpr unsigned kDeadlineCheckInterval = 64;              // lines between looks at the clock
inline constexpr std::uint64_t kCompressedOutputCap = 536'870'912;  // decompressed bytes per file
inline constexpr std::chrono::seconds kCompressedDeadline{3600};
inline constexpr std::uint64_t kOpenSizeCap = 536'870'912;
inline constexpr std::uint64_t kTailWindow = 4096;
inline constexpr std::size_t kTailHashBytes = 12;

inline constexpr std::string_view kFileChangedWhileOpening = "file changed while opening";
inline constexpr std::string_view kFileOverSizeCap = "file over size cap";

using SteadyTime = std::chrono::steady_clock::time_point;
// The monotonic clock the deadlines are measured on; tests pass their own.
using MonotonicClock = std::function<SteadyTime()>;
inline SteadyTime steady_now() {
  return std::chrono::steady_clock::now();
}

// An open source file, read-only, with the metadata read from the open descriptor.
class SourceFile {
 public:
  SourceFile(int fd, FileMeta meta) : fd_(fd), meta_(meta) {}
  ~SourceFile();
  SourceFile(SourceFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), meta_(other.meta_) {}
  SourceFile& operator=(SourceFile&& other) noexcept;
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  int fd() const { return fd_; }
  const FileMeta& meta() const { return meta_; }

 private:
  int fd_ = -1;
  FileMeta meta_;
};

// Opens a regular file for reading, through open_judged (judged_open.hpp): a file another user has
// a hand in is refused on the descriptor opened (ErrorKind::foreign, kForeignFile). The path itself
// must be a regular file (a symbolic link is refused, never followed; so are directories and
// special files: "not a regular file"); it must still be the same file once open ("file changed
// while opening") and at most kOpenSizeCap bytes ("file over size cap"). Other failures carry the
// system's text.
Result<SourceFile> open_source_file(const std::filesystem::path& path);

// How to read the file given its stored state (none for a file never read). Never fails: every
// doubt (other identity, shorter file, unreadable or changed tail) gives Restart.
ReadDecision read_source_file(const SourceFile& file, const FileMeta& meta, const FileState* row,
                              bool compressed);

// SHA-256 of the up to kTailWindow bytes before `offset`, first kTailHashBytes bytes as lowercase
// hexadecimal (24 digits). The file ending before `offset` is an error.
Result<std::string> tail_hash(const SourceFile& file, std::uint64_t offset);

// The whole file's bytes as they are now (at most the size it had when opened).
Result<std::string> read_whole_file(const SourceFile& file);

// Readable bytes that follow every line a read hands over (their content is not specified), so a
// parser may load whole vectors past a line's end and parse it where it lies.
inline constexpr std::size_t kLineSlack = 64;

// A non-owning reference to the line parser of one read; it receives each complete line without
// its line feed and one carriage return directly before it, followed in memory by at least
// kLineSlack readable bytes. The referenced callable must outlive the read.
class LineFn {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, LineFn> && std::is_invocable_v<F&, std::string_view>)
      LineFn(F&& f)  // NOLINT(google-explicit-constructor,bugprone-forwarding-reference-overload): a lambda
                     // passes straight in; LineFn itself is excluded above
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, std::string_view line) { (*static_cast<std::remove_reference_t<F>*>(o))(line); }) {}

  void operator()(std::string_view line) const { call_(obj_, line); }

 private:
  void* obj_;
  void (*call_)(void*, std::string_view);
};

// Reads complete lines from `start` and hands each to `on_line`, stopping at the end of the file,
// after the line that brings the consumed bytes to `budget`, or at `deadline` (the clock is read
// every kDeadlineCheckInterval lines). Lines longer than 8 MiB are consumed without being parsed.
//
// A compressed file is decompressed from its start whatever `start` and `budget` say, under its
// own deadline of kCompressedDeadline from now; a read stopped by that deadline is not at its end
// (it is read again from the start later). The decompressed stream reads as ended after
// kCompressedOutputCap bytes: what lies beyond is never read, and a line cut there is not parsed.
//
// `buffer`, when given, holds the bytes while they are read and keeps its memory afterwards, so a
// caller that reads many files in a row lets them share one buffer instead of allocating (and
// faulting in) a fresh one per file.
Result<ReadProgress> read_lines(const SourceFile& file, std::uint64_t start, bool compressed,
                                std::uint64_t budget, SteadyTime deadline, LineFn on_line,
                                const MonotonicClock& clock = steady_now,
                                std::vector<char>* buffer = nullptr);

}  // namespace vigil
