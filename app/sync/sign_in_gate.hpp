#pragma once
// The gate that the steps which change whose device this is pass one at a time: the commit of a
// sign-in (keyring, settings, store reset, token), a sign-out, and the writes of a profile
// refresh. Waiting for it never blocks a thread (sign_in_gate_wait.hpp awaits it from a task); a
// step that can't wait, as the retry of a keyring removal at a save, only takes it when it is free.
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace vigil::app {

class SignInGate {
 public:
  // Calls `admitted` once the gate is this caller's: at once when it is free, else when the
  // callers before it have left. `admitted` must not block; it is called with no lock held.
  void enter(std::move_only_function<void()> admitted);
  // Takes the gate when it is free, without waiting; false, changing nothing, while anyone holds it
  // (the caller itself included).
  [[nodiscard]] bool try_enter();
  // Hands the gate to the next caller in line, or frees it.
  void leave();

 private:
  std::mutex mutex_;
  bool held_ = false;
  std::deque<std::move_only_function<void()>> waiting_;
};

// Holds the gate until it is destroyed.
class SignInGatePass {
 public:
  SignInGatePass() = default;  // holds nothing
  explicit SignInGatePass(SignInGate& gate) : gate_(&gate) {}
  SignInGatePass(SignInGatePass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
  SignInGatePass& operator=(SignInGatePass&& other) noexcept {
    if (this != &other) {
      leave();
      gate_ = std::exchange(other.gate_, nullptr);
    }
    return *this;
  }
  ~SignInGatePass() { leave(); }

  bool holds() const { return gate_ != nullptr; }
  // Leaves the gate now rather than at the end of the scope.
  void leave() {
    if (auto* gate = std::exchange(gate_, nullptr)) gate->leave();
  }

 private:
  SignInGate* gate_ = nullptr;
};

// The gate when it is free (try_enter); a pass that holds nothing while anyone holds it.
inline SignInGatePass try_pass_sign_in_gate(SignInGate& gate) {
  return gate.try_enter() ? SignInGatePass(gate) : SignInGatePass();
}

}  // namespace vigil::app
