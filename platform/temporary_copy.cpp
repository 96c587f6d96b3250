#include "platform/temporary_copy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace vigil::platform {
namespace {

namespace fs = std::filesystem;

// Tries at a fresh name before giving up; each collision is a one-in-2^32 event, and a sweep that
// can't see the writer's process takes its copy in the instant before the lock rarely more than once.
constexpr int kCreateTries = 16;
constexpr std::string_view kMarker = ".hld-";
constexpr std::string_view kSuffix = ".tmp";
constexpr std::size_t kRandomDigits = 8;
// More digits than any Linux process id has (pid_max is at most 2^22).
constexpr std::size_t kMaxPidDigits = 10;

std::unexpected<Error> system_error(int code, const fs::path& about) {
  return fail(code == ENOENT ? ErrorKind::not_found : ErrorKind::io,
              about.string() + ": " + std::generic_category().message(code));
}

fs::path copy_name(const fs::path& target) {
  std::uint32_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    bits = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  std::array<char, 48> suffix{};
  std::snprintf(suffix.data(), suffix.size(), "hld-%ld-%08x.tmp", static_cast<long>(::getpid()), bits);
  return fs::path(target).replace_extension(suffix.data());
}

// What the name of a copy says: the target's stem and the writer's process id.
struct CopyName {
  std::string_view stem;
  pid_t writer = 0;
};

// When `name` is exactly the name of a copy, what it says.
std::optional<CopyName> parse_copy_name(std::string_view name) {
  if (!name.ends_with(kSuffix)) return std::nullopt;
  name.remove_suffix(kSuffix.size());
  const auto marker = name.rfind(kMarker);
  if (marker == std::string_view::npos || marker == 0) return std::nullopt;
  const std::string_view rest = name.substr(marker + kMarker.size());
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view pid = rest.substr(0, dash);
  const std::string_view random = rest.substr(dash + 1);
  const auto decimal = [](char c) { return c >= '0' && c <= '9'; };
  const auto hex = [&](char c) { return decimal(c) || (c >= 'a' && c <= 'f'); };
  if (pid.empty() || pid.size() > kMaxPidDigits || pid.front() == '0' ||
      !std::all_of(pid.begin(), pid.end(), decimal))
    return std::nullopt;
  if (random.size() != kRandomDigits || !std::all_of(random.begin(), random.end(), hex)) return std::nullopt;
  long long writer = 0;
  std::from_chars(pid.data(), pid.data() + pid.size(), writer);
  if (writer > std::numeric_limits<pid_t>::max()) return std::nullopt;
  return CopyName{name.substr(0, marker), static_cast<pid_t>(writer)};
}

using Listing = std::unique_ptr<DIR, int (*)(DIR*)>;

// The folder's entries, read through a descriptor of its own that the *at calls can use too; null
// with errno set when it can't be opened.
Listing open_listing(const char* folder) {
  const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {nullptr, &::closedir};
  Listing listing(::fdopendir(fd), &::closedir);
  if (!listing) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return listing;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What a copy left by a writer that is gone looks like, short of its lock: a regular file of this
// user's with no other name.
bool looks_like_a_copy(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

// Whether the process `pid` has the file `st` open, the descriptor `own` of this process's aside:
// its writer between creating the copy and locking it. A process that is gone, or that no /proc
// shows, has not; one whose descriptors can't be looked at might have.
bool held_open_by(pid_t pid, const struct stat& st, int own) {
  const auto listing = open_listing(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!listing) return errno != ENOENT;
  const std::string own_name = pid == ::getpid() ? std::to_string(own) : std::string();
  while (const dirent* entry = ::readdir(listing.get())) {
    struct stat open {};
    if (entry->d_name[0] != '.' && entry->d_name != own_name &&
        ::fstatat(::dirfd(listing.get()), entry->d_name, &open, 0) == 0 && same_file(open, st))
      return true;
  }
  return false;
}

// Removes the copy `name` in the folder `dir` when it is one, its lock is free and the writer its
// name names does not hold it open. Every look goes through the folder's descriptor and never
// through a link, and the name is removed only while its lock is held and it still names the file
// that was locked.
void remove_if_stale(int dir, const char* name, pid_t writer) {
  struct stat seen {};
  if (::fstatat(dir, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !looks_like_a_copy(seen)) return;
  // Not blocking: a fifo put there meanwhile must not hold the sweep up.
  const UniqueFd file(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return;
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return;
  struct stat held {};
  struct stat now {};
  if (::fstat(file.get(), &held) != 0 || !same_file(seen, held) || !looks_like_a_copy(held)) return;
  if (held_open_by(writer, held, file.get())) return;
  if (::fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(now, held)) return;
  (void)::unlinkat(dir, name, 0);
}

// Sweeps `folder` of its copies, of any stem or of `stem` alone.
void sweep(const fs::path& folder, std::optional<std::string_view> stem) {
  const auto listing = open_listing(folder.empty() ? "." : folder.c_str());
  if (!listing) return;
  // The names first, the removals after: a folder changed while it is read may be read in part.
  std::vector<std::pair<std::string, pid_t>> copies;
  while (const dirent* entry = ::readdir(listing.get())) {
    const auto found = parse_copy_name(entry->d_name);
    if (found && (!stem || found->stem == *stem)) copies.emplace_back(entry->d_name, found->writer);
  }
  for (const auto& [name, writer] : copies) remove_if_stale(::dirfd(listing.get()), name.c_str(), writer);
}

}  // namespace

Result<TemporaryCopy> TemporaryCopy::create(const fs::path& target, mode_t bits) {
  fs::path name;
  for (int attempt = 0; attempt < kCreateTries; ++attempt) {
    name = copy_name(target);
    UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bits));
    if (!fd) {
      if (errno == EEXIST) continue;
      return system_error(errno, name);
    }
    // Removed again, unless locked and kept.
    TemporaryCopy copy(name, std::move(fd));
    copy.lock_.reset(::fcntl(copy.fd(), F_DUPFD_CLOEXEC, 0));
    if (!copy.lock_) return system_error(errno, name);
    if (copy.lock()) return copy;
  }
  return system_error(EEXIST, name);
}

bool TemporaryCopy::lock() {
  if (::flock(lock_.get(), LOCK_EX | LOCK_NB) != 0) {
    // Held: a sweep has the copy, and removes it. A file system without locks: the write goes on
    // unlocked, and no sweep can take the copy there either.
    return errno != EWOULDBLOCK;
  }
  struct stat st {};
  return ::fstat(lock_.get(), &st) == 0 && st.st_nlink > 0;
}

TemporaryCopy::TemporaryCopy(TemporaryCopy&& other) noexcept
    : path_(std::exchange(other.path_, fs::path())),
      fd_(std::move(other.fd_)),
      lock_(std::move(other.lock_)),
      renamed_(std::exchange(other.renamed_, false)) {}

TemporaryCopy::~TemporaryCopy() {
  // Before the lock goes with the descriptors: no sweep meets the copy unlocked.
  if (!renamed_ && !path_.empty()) ::unlink(path_.c_str());
}

Status TemporaryCopy::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno, path_);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status TemporaryCopy::rename_over(const fs::path& target) {
  if (::rename(path_.c_str(), target.c_str()) != 0) return system_error(errno, target);
  renamed_ = true;
  lock_.reset();
  return {};
}

Result<bool> TemporaryCopy::rename_to_new(const fs::path& target) {
  VIGIL_TRY_ASSIGN(const bool renamed, rename_to_new_name(path_, target));
  if (renamed) {
    renamed_ = true;
    lock_.reset();
  }
  return renamed;
}

Result<bool> rename_to_new_name(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) return system_error(errno, to);
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return system_error(errno, to);
  }
  if (::unlink(from.c_str()) != 0) {
    const int error = errno;
    ::unlink(to.c_str());
    return system_error(error, from);
  }
  return true;
}

void sync_folder(const fs::path& folder) {
  const UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) (void)::fsync(dir.get());
}

void remove_stale_copies(const fs::path& folder) {
  sweep(folder, std::nullopt);
}

void remove_stale_copies_of(const fs::path& target) {
  sweep(target.parent_path(), target.stem().string());
}

}  // namespace vigil::platform
