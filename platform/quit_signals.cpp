#include "platform/quit_signals.hpp"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

namespace vigil::platform {
namespace {

sigset_t quit_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kQuitSignals) sigaddset(&set, signal);
  return set;
}

// What the handler shares with the rest of the process. A handler reaches nothing but objects of
// static storage, and these only through lock-free atomics; constant-initialised, so a signal can
// never find them half made.
struct Caught {
  std::atomic<bool> came{false};
  std::atomic<bool> replacing{false};
  std::atomic<int> wake{-1};     // the eventfd the main loop watches, and empties
  std::atomic<int> came_fd{-1};  // the eventfd that stays readable once a quit came
};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
constinit Caught caught;

extern "C" void on_quit_signal(int) {
  const int saved_errno = errno;
  // Noted first, then the replacement looked at, while `begin_replacement` does the reverse: one
  // of the two always sees the other, so a quit is never lost to an exec that goes ahead.
  caught.came.store(true);
  if (caught.replacing.load()) ::_exit(0);
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t woken = ::write(caught.wake.load(), &one, sizeof one);
  [[maybe_unused]] const ssize_t noted = ::write(caught.came_fd.load(), &one, sizeof one);
  errno = saved_errno;
}

Result<int> install_handler() {
  const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) return fail(ErrorKind::io, std::string("eventfd: ") + std::strerror(errno));
  const int came = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (came < 0) {
    ::close(wake);
    return fail(ErrorKind::io, std::string("eventfd: ") + std::strerror(errno));
  }
  caught.wake.store(wake);
  caught.came_fd.store(came);
  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : kQuitSignals) {
    if (::sigaction(signal, &action, nullptr) != 0) {
      return fail(ErrorKind::io, std::string("sigaction: ") + std::strerror(errno));
    }
  }
  return wake;
}

}  // namespace

void hold_quit_signals() {
  const sigset_t set = quit_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void release_quit_signals() {
  const sigset_t set = quit_set();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

Result<int> catch_quit_signals() {
  static std::once_flag once;
  static Result<int> installed = fail(ErrorKind::io, "not installed");
  std::call_once(once, [] { installed = install_handler(); });
  return installed;
}

Result<int> quit_came_descriptor() {
  VIGIL_TRY(catch_quit_signals());
  return caught.came_fd.load();
}

void drain_quit_signals() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t read = ::read(caught.wake.load(), &count, sizeof count);
}

BeforeReplacement::BeforeReplacement() {
  const sigset_t set = quit_set();
  pthread_sigmask(SIG_BLOCK, &set, &previous_mask_);
  caught.replacing.store(true);
  quit_came_ = caught.came.load();
  if (quit_came_) {
    caught.replacing.store(false);
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
  }
}

BeforeReplacement::~BeforeReplacement() {
  caught.replacing.store(false);
  pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

}  // namespace vigil::platform
