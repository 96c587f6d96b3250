#pragma once
// The gate that the steps which change whose device this is pass one at a time: the commit of a
// sign-in (keyring, settings, store reset, token), a sign-out, and the writes of a profile
// refresh. Waiting for it never blocks a thread (sign_in_gate_wait.hpp awaits it from a task).
#include <deque>
#include <functional>
#include <mutex>

namespace vigil::app {

class SignInGate {
 public:
  // Calls `admitted` once the gate is this caller's: at once when it is free, else when the
  // callers before it have left. `admitted` must not block; it is called with no lock held.
  void enter(std::move_only_function<void()> admitted);
  // Hands the gate to the next caller in line, or frees it.
  void leave();

 private:
  std::mutex mutex_;
  bool held_ = false;
  std::deque<std::move_only_function<void()>> waiting_;
};

}  // namespace vigil::app
