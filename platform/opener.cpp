#include "platform/opener.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <thread>

extern char** environ;

namespace vigil::platform {
namespace {

bool has_allowed_scheme(std::string_view url) {
  auto starts = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  return starts("https://") || starts("http://") || starts("mailto:") || starts("tel:");
}

// Starts xdg-open with the address; its process id.
Result<pid_t> start_opener(const std::string& url) {
  if (!has_allowed_scheme(url))
    return fail(ErrorKind::io, "only web, mail and phone addresses can be opened");
  if (url.find_first_of("\r\n") != std::string::npos) return fail(ErrorKind::io, "invalid address");
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  // The browser it starts may run for hours: it gets none of Vigil's descriptors (the store,
  // sockets, the instance lock) and a clean signal state, whatever Vigil ignores or blocks.
  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) {
    return fail(ErrorKind::io, std::string("cannot start xdg-open: ") + std::strerror(rc));
  }
  posix_spawnattr_t attr;
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return fail(ErrorKind::io, std::string("cannot start xdg-open: ") + std::strerror(rc));
  }
  sigset_t defaults;
  sigset_t mask;
  sigfillset(&defaults);
  sigemptyset(&mask);
  int rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &mask);
  pid_t pid = 0;
  if (rc == 0) rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(ErrorKind::io, std::string("cannot start xdg-open: ") + std::strerror(rc));
  return pid;
}

// xdg-open may linger while the browser starts; it is reaped without making the caller wait.
void reap_later(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

Status open_url(const std::string& url) {
  VIGIL_TRY_ASSIGN(const pid_t pid, start_opener(url));
  reap_later(pid);
  return {};
}

Status open_url_and_wait(const std::string& url, std::chrono::milliseconds window) {
  VIGIL_TRY_ASSIGN(const pid_t pid, start_opener(url));
  // A process descriptor becomes readable when xdg-open ends: one wait, no polling.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    reap_later(pid);
    return {};
  }
  pollfd p{pidfd, POLLIN, 0};
  int ready = 0;
  const auto until = std::chrono::steady_clock::now() + window;
  do {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
  } while (ready < 0 && errno == EINTR);
  ::close(pidfd);
  if (ready <= 0) {
    reap_later(pid);  // still busy: it has found something to open the address with
    return {};
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return fail(ErrorKind::io, "xdg-open could not open the address");
}

}  // namespace vigil::platform
