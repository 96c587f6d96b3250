#include "collector/reader.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "base/sha256.hpp"
#include "collector/judged_open.hpp"

namespace vigil {
namespace {

// pread that retries interrupted calls.
Result<std::size_t> pread_some(int fd, char* dst, std::size_t n, std::uint64_t at) {
  for (;;) {
    const ssize_t got = ::pread(fd, dst, n, static_cast<off_t>(at));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(ErrorKind::io, errno_text(errno));
  }
}

// Where the line loop gets its bytes from: the file itself or its decompressed stream.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to n bytes into dst; 0 at the end.
  virtual Result<std::size_t> read(char* dst, std::size_t n) = 0;
};

class FileBytes final : public ByteSource {
 public:
  FileBytes(int fd, std::uint64_t start) : fd_(fd), pos_(start) {}
  Result<std::size_t> read(char* dst, std::size_t n) override {
    auto got = pread_some(fd_, dst, n, pos_);
    if (got) pos_ += *got;
    return got;
  }

 private:
  int fd_;
  std::uint64_t pos_;
};

struct DctxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// The decompressed stream of a zstd file (any number of frames), from its first byte.
class ZstdBytes final : public ByteSource {
 public:
  explicit ZstdBytes(int fd) : fd_(fd), dctx_(ZSTD_createDCtx()), in_buf_(ZSTD_DStreamInSize()) {
    if (!dctx_) throw std::bad_alloc();
  }

  Result<std::size_t> read(char* dst, std::size_t n) override {
    // The stream reads as ended at the cap, so a file that decompresses to more is read once, up to
    // it, rather than refused and decompressed again at every scan.
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, kCompressedOutputCap - produced_));
    if (n == 0) return 0;
    for (;;) {
      if (in_.pos == in_.size && !input_done_) {
        auto got = pread_some(fd_, in_buf_.data(), in_buf_.size(), in_offset_);
        if (!got) return std::unexpected(got.error());
        in_offset_ += *got;
        in_ = ZSTD_inBuffer{in_buf_.data(), *got, 0};
        input_done_ = *got == 0;
      }
      ZSTD_outBuffer out{dst, n, 0};
      const std::size_t in_before = in_.pos;
      const std::size_t ret = ZSTD_decompressStream(dctx_.get(), &out, &in_);
      if (ZSTD_isError(ret)) return fail(ErrorKind::io, ZSTD_getErrorName(ret));
      // A call that moved nothing says only that it waits for a next frame.
      if (in_.pos != in_before || out.pos > 0) frame_open_ = ret != 0;
      if (out.pos > 0) {
        produced_ += out.pos;
        return out.pos;
      }
      if (input_done_ && in_.pos == in_.size) {
        // Input ended inside a frame: the file was cut short (or is still being written).
        if (frame_open_) return fail(ErrorKind::io, "zstd: truncated compressed data");
        return 0;
      }
    }
  }

 private:
  int fd_;
  std::unique_ptr<ZSTD_DCtx, DctxFree> dctx_;
  std::vector<char> in_buf_;
  ZSTD_inBuffer in_{nullptr, 0, 0};
  std::uint64_t in_offset_ = 0;
  std::uint64_t produced_ = 0;
  bool input_done_ = false;
  bool frame_open_ = false;
};

// The line loop. Bytes are read into one buffer in large pieces and lines are found with memchr;
// a line is handed over as a view into the buffer, so nothing is allocated per line. The buffer
// grows only as far as the longest line it must hold whole, so memory stays near kLineReadLimit
// however large the file is.
class LineLoop {
 public:
  LineLoop(ByteSource& src, LineFn on_line, const MonotonicClock& clock, std::vector<char>& buf)
      : src_(src), on_line_(on_line), clock_(clock), buf_(buf) {
    if (buf_.size() < 2 * kReadBuffer + kLineSlack) buf_.resize(2 * kReadBuffer + kLineSlack);
  }

  Result<ReadProgress> run(std::uint64_t offset, std::uint64_t budget, SteadyTime deadline) {
    ReadProgress p{offset, 0, false};
    std::uint8_t counter = 0;
    std::size_t searched = 0;  // leading bytes of the pending line known to hold no line feed
    for (;;) {
      std::uint64_t line_len = 0;  // consumed length of the next line, its line feed included
      const char* nl = static_cast<const char*>(
          std::memchr(buf_.data() + head_ + searched, '\n', tail_ - head_ - searched));
      if (nl != nullptr) {
        const std::size_t len = static_cast<std::size_t>(nl - (buf_.data() + head_));
        if (len < kLineReadLimit) {
          std::string_view line(buf_.data() + head_, len);
          if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
          on_line_(line);
        }
        line_len = len + 1;
        head_ += len + 1;
        searched = 0;
      } else if (tail_ - head_ >= kLineReadLimit) {
        auto skipped = skip_rest_of_line();
        if (!skipped) return std::unexpected(skipped.error());
        if (*skipped == 0) return at_end(p);  // ends without a line feed: left for later
        line_len = *skipped;
        searched = 0;
      } else {
        searched = tail_ - head_;
        auto got = fill();
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return at_end(p);  // a partial last line is not consumed
        continue;
      }
      p.offset += line_len;
      p.bytes_read += line_len;
      if (p.bytes_read >= budget) return p;
      if (++counter % kDeadlineCheckInterval == 0 && clock_() >= deadline) return p;
    }
  }

 private:
  static ReadProgress at_end(ReadProgress p) {
    p.at_end = true;
    return p;
  }

  // Reads more bytes after the pending line, making room for at least kReadBuffer first (the
  // pending line is shorter than kLineReadLimit, so the largest buffer always has that room);
  // 0 at the end of the data.
  Result<std::size_t> fill() {
    if (room() - tail_ < kReadBuffer) {
      if (head_ > 0) {
        std::memmove(buf_.data(), buf_.data() + head_, tail_ - head_);
        tail_ -= head_;
        head_ = 0;
      }
      if (room() - tail_ < kReadBuffer) {
        buf_.resize(std::min(std::max(buf_.size() * 2, tail_ + kReadBuffer + kLineSlack),
                             kLineReadLimit + kReadBuffer + kLineSlack));
      }
    }
    auto got = src_.read(buf_.data() + tail_, room() - tail_);
    if (got) tail_ += *got;
    return got;
  }

  // The pending line has reached kLineReadLimit bytes without a line feed: drop it piece by piece
  // up to its line feed. Gives the whole line's length with its line feed, or 0 when the data ends
  // first (the line is then not consumed).
  Result<std::uint64_t> skip_rest_of_line() {
    std::uint64_t len = tail_ - head_;
    for (;;) {
      head_ = tail_ = 0;
      auto got = src_.read(buf_.data(), std::min(room(), kSkipChunk));
      if (!got) return std::unexpected(got.error());
      if (*got == 0) return 0;
      tail_ = *got;
      if (const void* nl = std::memchr(buf_.data(), '\n', tail_)) {
        head_ = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_.data()) + 1;
        return len + head_;
      }
      len += tail_;
    }
  }

  // How much of the buffer reads may fill: the last kLineSlack bytes follow the last line.
  std::size_t room() const { return buf_.size() - kLineSlack; }

  ByteSource& src_;
  LineFn on_line_;
  const MonotonicClock& clock_;
  std::vector<char>& buf_;
  std::size_t head_ = 0;  // start of the pending line
  std::size_t tail_ = 0;  // end of the bytes read
};

}  // namespace

SourceFile::~SourceFile() {
  if (fd_ >= 0) ::close(fd_);
}

SourceFile& SourceFile::operator=(SourceFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    meta_ = other.meta_;
  }
  return *this;
}

Result<SourceFile> open_source_file(const std::filesystem::path& path) {
  auto seen = stat_path(path);
  if (!seen) return std::unexpected(seen.error());
  // Links are never followed and only regular files are read: a directory cannot be read as lines,
  // and a pipe or device could block the scan.
  if (seen->kind != FileKind::regular) return fail(ErrorKind::io, std::string(kNotRegularFile));
  auto opened = open_judged(path.c_str(), FinalLink::refused);
  if (!opened) return std::unexpected(std::move(opened).error());
  const FileMeta meta = file_meta_of(opened->st);
  SourceFile file(opened->fd.release(), meta);
  if (file_id_text(meta) != file_id_text(*seen) || meta.ino != seen->ino || meta.dev != seen->dev) {
    return fail(ErrorKind::io, std::string(kFileChangedWhileOpening));
  }
  if (meta.size > kOpenSizeCap) return fail(ErrorKind::io, std::string(kFileOverSizeCap));
  return file;
}

ReadDecision read_source_file(const SourceFile& file, const FileMeta& meta, const FileState* row,
                              bool compressed) {
  if (row == nullptr) return ReadDecision::Restart;
  if (file_id_text(meta) != row->file_id) return ReadDecision::Restart;
  if (compressed) return meta.size == row->size ? ReadDecision::Unchanged : ReadDecision::Restart;
  if (meta.size < row->offset) return ReadDecision::Restart;
  const auto tail = tail_hash(file, row->offset);
  if (!tail || *tail != row->tail_hash) return ReadDecision::Restart;
  if (meta.size == row->offset || (row->offset != 0 && meta.size == row->size))
    return ReadDecision::Unchanged;
  return ReadDecision::Continue;
}

Result<std::string> tail_hash(const SourceFile& file, std::uint64_t offset) {
  const std::uint64_t start = offset >= kTailWindow ? offset - kTailWindow : 0;
  std::string bytes(static_cast<std::size_t>(offset - start), '\0');
  std::size_t have = 0;
  while (have < bytes.size()) {
    auto got = pread_some(file.fd(), bytes.data() + have, bytes.size() - have, start + have);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return fail(ErrorKind::io, "unexpected end of file");
    have += *got;
  }
  return sha256_hex(bytes, kTailHashBytes);
}

Result<std::string> read_whole_file(const SourceFile& file) {
  std::string bytes(static_cast<std::size_t>(file.meta().size), '\0');
  std::size_t have = 0;
  while (have < bytes.size()) {
    auto got = pread_some(file.fd(), bytes.data() + have, bytes.size() - have, have);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;  // shrank since it was opened
    have += *got;
  }
  bytes.resize(have);
  return bytes;
}

Result<ReadProgress> read_lines(const SourceFile& file, std::uint64_t start, bool compressed,
                                std::uint64_t budget, SteadyTime deadline, LineFn on_line,
                                const MonotonicClock& clock, std::vector<char>* buffer) {
  std::vector<char> own;
  std::vector<char>& buf = buffer != nullptr ? *buffer : own;
  if (!compressed) {
    FileBytes src(file.fd(), start);
    return LineLoop(src, on_line, clock, buf).run(start, budget, deadline);
  }
  ZstdBytes src(file.fd());
  auto progress = LineLoop(src, on_line, clock, buf)
                      .run(0, std::numeric_limits<std::uint64_t>::max(), clock() + kCompressedDeadline);
  if (!progress) return progress;
  auto meta = stat_fd(file.fd());
  if (!meta) return std::unexpected(meta.error());
  // A read that stopped on its deadline is not at its end: the file must be read again, whole.
  return ReadProgress{meta->size, progress->bytes_read, progress->at_end};
}

}  // namespace vigil
