#include "collector/judged_sqlite.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

// A character device of root's, as /dev/urandom, which SQLite reads for its random seed: no one's
// data, and only root can make one.
bool system_device(const struct statx& st) {
  return S_ISCHR(st.stx_mode) && st.stx_uid == 0;
}

}  // namespace

int JudgedSqliteOpens::open_file(const char* path, int flags, int mode) {
  const int fd = g_system_open(path, flags, mode);
  JudgedSqliteOpens* opens = t_opens;
  if (fd < 0 || opens == nullptr) return fd;
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  if (system_device(st)) return fd;
  std::optional<ForeignFile> refused = judge_opened(fd, st, path);
  if (!refused) return fd;
  if (!opens->refused_) opens->refused_ = std::move(refused);
  ::close(fd);
  errno = EACCES;
  return -1;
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
