#include "platform/quit_signals.hpp"

#include <pthread.h>

namespace vigil::platform {
namespace {

sigset_t quit_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kQuitSignals) sigaddset(&set, signal);
  return set;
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

}  // namespace vigil::platform
