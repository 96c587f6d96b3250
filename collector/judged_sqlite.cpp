#include "collector/judged_sqlite.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/panic.hpp"

namespace vigil {
namespace {

using SystemOpen = int (*)(const char*, int, int);

// SQLite's own open, which the judged one calls; set once by judge_sqlite_opens, before any
// thread but the first uses SQLite, and never changed.
SystemOpen g_system_open = nullptr;
std::atomic<bool> g_installed{false};

// The innermost JudgedSqliteOpens of this thread; none outside them. SQLite calls the open with no
// argument of ours: the scope reaches it through its thread.
thread_local JudgedSqliteOpens* t_opens = nullptr;

// A device SQLite opens by its own fixed name: /dev/urandom for its random seed, and /dev/null to
// hold a standard descriptor's number that a process started without one would hand to a database.
// No one's data, and only root can make one. Nothing else but a regular file passes.
bool sqlites_own_device(const struct statx& st, const char* path) {
  return S_ISCHR(st.stx_mode) && st.stx_uid == 0 &&
         (std::strcmp(path, "/dev/urandom") == 0 || std::strcmp(path, "/dev/null") == 0);
}

int closed_with(int fd, int error) {
  ::close(fd);
  errno = error;
  return -1;
}

constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME;

}  // namespace

int JudgedSqliteOpens::open_file(const char* path, int flags, int mode) {
  JudgedSqliteOpens* opens = t_opens;
  if (opens == nullptr) return g_system_open(path, flags, mode);
  // Never waited on: a named pipe planted at the database's name or beside it (its log, the log's
  // index, a journal) would hold this thread until someone opened its other end, and with it every
  // later pass and the quit. A regular file opens as it would have.
  const int fd = g_system_open(path, flags | O_NONBLOCK | O_NOCTTY, mode);
  if (fd < 0) {
    const int err = errno;
    // A socket refuses the open itself; it is named as left out all the same.
    struct statx st {};
    const int follow = (flags & O_NOFOLLOW) != 0 ? AT_SYMLINK_NOFOLLOW : 0;
    if (err == ENXIO && ::statx(AT_FDCWD, path, follow | AT_STATX_SYNC_AS_STAT, kStatxMask, &st) == 0 &&
        !S_ISREG(st.stx_mode)) {
      std::optional<ForeignFile> refused = judge_opened(-1, st, path);
      if (!opens->refused_) opens->refused_ = std::move(refused);
      errno = EACCES;
      return -1;
    }
    errno = err;
    return -1;
  }
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, kStatxMask, &st) != 0)
    return closed_with(fd, errno);
  if (!sqlites_own_device(st, path)) {
    std::optional<ForeignFile> refused = judge_opened(fd, st, path);
    if (refused) {
      if (!opens->refused_) opens->refused_ = std::move(refused);
      return closed_with(fd, EACCES);
    }
  }
  if ((flags & O_NONBLOCK) == 0) {
    const int status = ::fcntl(fd, F_GETFL);
    if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) return closed_with(fd, errno);
  }
  return fd;
}

void judge_sqlite_opens() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (vfs == nullptr || vfs->iVersion < 3 || vfs->xGetSystemCall == nullptr) return;
    g_system_open = reinterpret_cast<SystemOpen>(vfs->xGetSystemCall(vfs, "open"));
    if (g_system_open == nullptr) return;
    if (vfs->xSetSystemCall(
            vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&JudgedSqliteOpens::open_file)) != SQLITE_OK)
      return;
    g_installed.store(true);
  });
}

JudgedSqliteOpens::JudgedSqliteOpens() : outer_(t_opens) {
  if (!g_installed.load()) panic("SQLite's opens are not judged: configure_sqlite did not run at the start");
  t_opens = this;
}

JudgedSqliteOpens::~JudgedSqliteOpens() {
  t_opens = outer_;
}

}  // namespace vigil
