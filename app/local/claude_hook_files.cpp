#include "app/local/claude_hook_files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/json_parse.hpp"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <system_error>

namespace vigil::app::local {
namespace {

namespace fs = std::filesystem;

std::unexpected<Error> system_error(int code) {
  return fail(code == ENOENT ? ErrorKind::not_found : ErrorKind::io, std::generic_category().message(code));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, so that a failed close (a write the disk refused late) is seen.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// A name in the target's folder that no other writer uses: this process's id, as the files'
// readers know it, and random bits, so that two writers inside one process differ too.
fs::path temporary_name(const fs::path& target) {
  std::uint32_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    bits = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, "hld-%ld-%08x.tmp", static_cast<long>(::getpid()), bits);
  return fs::path(target).replace_extension(suffix);
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Takes over `fd_raw`, the new temporary file, and closes it.
Status fill_temporary(int fd_raw, const fs::path& target, std::string_view bytes, Durability durability,
                      const fs::path* permissions_of) {
  Fd fd(fd_raw);
  // Claude Code's settings may be private to the user; the new file must not widen that.
  struct stat old {};
  const fs::path& model = permissions_of != nullptr ? *permissions_of : target;
  if (::stat(model.c_str(), &old) == 0 && ::fchmod(fd.get(), old.st_mode & 07777) != 0)
    return system_error(errno);
  // Nor pass to whoever writes it: root keeps the user's file the user's. Another user may not
  // give a file away, and takes the group only when it is theirs; what they write becomes theirs.
  struct stat replaced {};
  if (::stat(target.c_str(), &replaced) == 0 &&
      (replaced.st_uid != ::geteuid() || replaced.st_gid != ::getegid()) &&
      ::fchown(fd.get(), replaced.st_uid, replaced.st_gid) != 0) {
    (void)::fchown(fd.get(), static_cast<uid_t>(-1), replaced.st_gid);
  }
  VIGIL_TRY(write_all(fd.get(), bytes));
  if (durability == Durability::synced && ::fsync(fd.get()) != 0) return system_error(errno);
  if (fd.close() != 0) return system_error(errno);
  return {};
}

}  // namespace

Status write_atomic(const fs::path& path, std::string_view bytes, Durability durability,
                    const fs::path* permissions_of) {
  std::error_code ec;
  fs::path target = fs::canonical(path, ec);
  if (ec) target = path;
  const fs::path folder = target.parent_path();
  if (!folder.empty()) {
    fs::create_directories(folder, ec);
    if (ec) return fail(ErrorKind::io, ec.message());
  }

  fs::path temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    temporary = temporary_name(target);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return system_error(errno);
  }
  if (fd < 0) return system_error(EEXIST);

  auto written = fill_temporary(fd, target, bytes, durability, permissions_of);
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0) written = system_error(errno);
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  if (durability == Durability::synced) {
    // The rename itself reaches the disk with the folder.
    Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
  }
  return {};
}

Result<std::string> read_whole_file(const fs::path& path) {
  // Not blocking, and only a regular file: a named pipe in the file's place would otherwise hold
  // the command until something wrote to it.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return system_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return system_error(errno);
  if (!S_ISREG(st.st_mode)) return system_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  std::string out;
  char buf[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

std::optional<Json> read_hook_backup(const fs::path& hook_file) {
  const auto bytes = read_whole_file(hook_file);
  if (!bytes) return std::nullopt;
  auto parsed = parse_json(*bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Json& value = *parsed;
  const auto previous = value.find("previous");
  if (previous == value.end() || previous->is_null()) return std::nullopt;
  return std::move(*previous);
}

}  // namespace vigil::app::local
