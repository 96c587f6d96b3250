/*
 * Lets callers hold the gate one at a time, queueing waiting callbacks first in, first out; leave
 * hands the gate straight to the front waiter, so held_ stays true across the handoff.
 */
#include "app/sync/sign_in_gate.hpp"

#include <utility>

namespace vigil::app {

void SignInGate::enter(std::move_only_function<void()> admitted) {
  {
    std::lock_guard lock(mutex_);
    if (held_) {
      waiting_.push_back(std::move(admitted));
      return;
    }
    held_ = true;
  }
  admitted();
}

bool SignInGate::try_enter() {
  std::lock_guard lock(mutex_);
  return !std::exchange(held_, true);
}

void SignInGate::leave() {
  std::move_only_function<void()> next;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      held_ = false;
      return;
    }
    next = std::move(waiting_.front());
    waiting_.pop_front();
  }
  next();
}

}  // namespace vigil::app
