#include "collector/insights/session_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "collector/judged_open.hpp"

namespace vigil {
namespace {

// read(2) with interrupted calls tried again: the bytes read, 0 at the end, -1 on an error.
ssize_t read_some(int fd, char* into, std::size_t n) {
  ssize_t got = 0;
  do {
    got = ::read(fd, into, n);
  } while (got < 0 && errno == EINTR);
  return got;
}

// pread(2) until `n` bytes or the end of the file: the bytes read, or -1 on an error.
ssize_t pread_full(int fd, char* into, std::size_t n, off_t at) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, into + done, n - done, at + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

struct DStreamFree {
  void operator()(ZSTD_DStream* d) const { ZSTD_freeDStream(d); }
};

constexpr std::uint64_t kTailBytes = 1'048'576;
constexpr std::size_t kSmallBufferBytes = 4'096;

}  // namespace

OpenedFile::Descriptor::Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OpenedFile::Descriptor& OpenedFile::Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OpenedFile::Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Result<OpenedFile> open_regular_file(const std::string& path) {
  VIGIL_TRY_ASSIGN(JudgedFile opened, open_judged(path.c_str(), FinalLink::followed));
  const struct statx& st = opened.st;
  return OpenedFile{OpenedFile::Descriptor(opened.fd.release()), st.stx_size,
                    static_cast<std::int64_t>(st.stx_mtime.tv_sec) * 1'000'000'000 + st.stx_mtime.tv_nsec};
}

struct SessionLines::Impl {
  OpenedFile::Descriptor file;
  std::unique_ptr<ZSTD_DStream, DStreamFree> zstd;  // set for compressed files
  std::vector<char> compressed;                     // the decoder's input window
  ZSTD_inBuffer in{nullptr, 0, 0};
  bool in_frame = false;  // a frame was started and not finished
  std::uint64_t decompressed = 0;

  // Sized on opening and not cleared first: a title opens thousands of files and reads a few
  // lines of each.
  std::unique_ptr<char[]> buffer;
  std::size_t buffer_size = 0;
  std::size_t pos = 0;
  std::size_t len = 0;
  std::string line;

  bool ended = false;
  bool failed = false;
  bool capped = false;
  std::uint64_t skipped = 0;

  // Refills the buffer; false at the end of the data or on an error.
  bool fill() {
    pos = 0;
    len = 0;
    if (ended) {
      return false;
    }
    if (zstd ? fill_decompressed() : fill_plain()) {
      return true;
    }
    ended = true;
    return false;
  }

  // One read(2) per fill: fread asks again after a short read to fill the whole buffer, and as
  // most session files are smaller than their buffer that made every opened file two reads.
  bool fill_plain() {
    const ssize_t n = read_some(file.get(), buffer.get(), buffer_size);
    if (n <= 0) {
      failed = n < 0;
      return false;
    }
    len = static_cast<std::size_t>(n);
    return true;
  }

  bool fill_decompressed() {
    while (true) {
      if (decompressed >= kMaxDecompressedBytes) {
        capped = more_input();
        return false;
      }
      if (in.pos == in.size) {
        const ssize_t n = read_some(file.get(), compressed.data(), compressed.size());
        if (n <= 0) {
          // A stream that ends inside a frame was cut off.
          failed = n < 0 || in_frame;
          return false;
        }
        in = ZSTD_inBuffer{compressed.data(), static_cast<std::size_t>(n), 0};
      }
      const std::size_t room = static_cast<std::size_t>(
          std::min<std::uint64_t>(buffer_size, kMaxDecompressedBytes - decompressed));
      ZSTD_outBuffer out{buffer.get(), room, 0};
      const std::size_t rc = ZSTD_decompressStream(zstd.get(), &out, &in);
      if (ZSTD_isError(rc)) {
        failed = true;
        return false;
      }
      in_frame = rc != 0;
      if (out.pos > 0) {
        len = out.pos;
        decompressed += out.pos;
        return true;
      }
    }
  }

  // Whether compressed data remains beyond the output cap.
  bool more_input() {
    if (in_frame || in.pos < in.size) {
      return true;
    }
    char probe = 0;
    return read_some(file.get(), &probe, 1) == 1;
  }

  std::optional<std::string_view> next() {
    line.clear();
    bool overlong = false;
    bool started = false;
    while (true) {
      if (pos == len && !fill()) {
        // The piece after the last line feed is a line of its own, unless the data broke off.
        if (started && !overlong && !failed) {
          return std::string_view(line);
        }
        if (overlong) {
          ++skipped;
        }
        line.clear();
        return std::nullopt;
      }
      const char* begin = buffer.get() + pos;
      const auto* feed = static_cast<const char*>(std::memchr(begin, '\n', len - pos));
      const std::size_t chunk = feed != nullptr ? static_cast<std::size_t>(feed - begin) : len - pos;
      if (!started && feed != nullptr) {
        // The whole line lies in the buffer, which stays as it is until the next call.
        pos += chunk + 1;
        return std::string_view(begin, chunk);
      }
      started = true;
      if (!overlong) {
        if (line.size() + chunk > kMaxLineBytes) {
          overlong = true;
          line.clear();
          line.shrink_to_fit();
        } else {
          line.append(begin, chunk);
        }
      }
      pos += chunk;
      if (feed == nullptr) {
        continue;
      }
      ++pos;
      if (!overlong) {
        return std::string_view(line);
      }
      ++skipped;
      overlong = false;
      started = false;
    }
  }
};

SessionLines::SessionLines(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SessionLines::SessionLines(SessionLines&&) noexcept = default;
SessionLines& SessionLines::operator=(SessionLines&&) noexcept = default;
SessionLines::~SessionLines() = default;

std::optional<std::string_view> SessionLines::next() {
  return impl_->next();
}
bool SessionLines::incomplete() const {
  return impl_->failed || impl_->capped || impl_->skipped > 0;
}
std::uint64_t SessionLines::skipped_lines() const {
  return impl_->skipped;
}

Result<SessionLines> open_session_file(const std::filesystem::path& path) {
  auto file = open_regular_file(path.native());
  if (!file) {
    return std::unexpected(file.error());
  }
  return open_session_file(std::move(*file), path);
}

Result<SessionLines> open_session_file(OpenedFile file, const std::filesystem::path& path) {
  auto impl = std::make_unique<SessionLines::Impl>();
  impl->file = std::move(file.file);
  const std::uint64_t size = file.size;
  if (path.extension() == ".zst") {
    impl->zstd.reset(ZSTD_createDStream());
    if (!impl->zstd) {
      return fail(ErrorKind::io, "zstd decoder could not be created");
    }
    const std::size_t rc = ZSTD_initDStream(impl->zstd.get());
    if (ZSTD_isError(rc)) {
      return fail(ErrorKind::io, ZSTD_getErrorName(rc));
    }
    impl->compressed.resize(ZSTD_DStreamInSize());
    impl->buffer_size = SessionLines::kBufferBytes;
  } else {
    // Most session files are far smaller than the buffer, and titles open thousands of them.
    impl->buffer_size = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(size + 1, kSmallBufferBytes, SessionLines::kBufferBytes));
  }
  impl->buffer = std::make_unique_for_overwrite<char[]>(impl->buffer_size);
  return SessionLines(std::move(impl));
}

std::optional<FileTail> read_tail(const std::filesystem::path& path) {
  auto opened = open_regular_file(path.native());
  if (!opened) {
    return std::nullopt;
  }
  return read_tail(std::move(*opened));
}

std::optional<FileTail> read_tail(OpenedFile opened) {
  const std::uint64_t size = opened.size;
  FileTail tail;
  tail.whole = size <= kTailBytes;
  const std::uint64_t start = tail.whole ? 0 : size - kTailBytes;
  // Read in one go into a buffer of its size: titles read thousands of small files, where a fixed
  // large buffer cost more than the reading.
  tail.bytes.resize(static_cast<std::size_t>(size - start));
  const ssize_t got =
      pread_full(opened.file.get(), tail.bytes.data(), tail.bytes.size(), static_cast<off_t>(start));
  if (got < 0) {
    return std::nullopt;
  }
  tail.bytes.resize(static_cast<std::size_t>(got));
  return tail;
}

std::optional<std::string> read_whole(OpenedFile file) {
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(file.size));
  std::size_t done = 0;
  while (true) {
    if (done == bytes.size()) {
      // The file may have grown since it was opened.
      bytes.resize(std::max<std::size_t>(bytes.size() * 2, kSmallBufferBytes));
    }
    const ssize_t got = read_some(file.file.get(), bytes.data() + done, bytes.size() - done);
    if (got < 0) {
      return std::nullopt;
    }
    if (got == 0) {
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

std::vector<std::string_view> tail_line_views(const FileTail& tail) {
  const std::string_view bytes = tail.bytes;
  std::vector<std::string_view> lines;
  std::size_t from = 0;
  while (true) {
    const std::size_t feed = bytes.find('\n', from);
    lines.push_back(
        bytes.substr(from, feed == std::string_view::npos ? std::string_view::npos : feed - from));
    if (feed == std::string_view::npos) {
      break;
    }
    from = feed + 1;
  }
  if (!tail.whole) {
    lines.erase(lines.begin());  // the window cut it
  }
  std::reverse(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> tail_lines(const std::filesystem::path& path) {
  const auto tail = read_tail(path);
  if (!tail) {
    return {};
  }
  const auto views = tail_line_views(*tail);
  return {views.begin(), views.end()};
}

}  // namespace vigil
