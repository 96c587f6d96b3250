#pragma once
// A value under its own lock, as every shared field of the engine is held. Changes run inside
// `with`; a change that panics half way leaves the value "poisoned", and every later `with` is a
// panic of the operation that meets it, so nobody goes on with a half-changed value.
#include <mutex>
#include <string>
#include <utility>

#include "base/panic.hpp"

namespace vigil::app {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T initial) : value_(std::move(initial)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs `fn` with the value while holding the lock and answers what `fn` answers.
  template <class F>
  decltype(auto) with(F&& fn) {
    std::lock_guard lock(mutex_);
    if (poisoned_) panic("a lock was poisoned by a panic while it was held");
    try {
      return std::forward<F>(fn)(value_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  // A copy taken under the lock.
  T get() {
    return with([](const T& v) { return v; });
  }
  void set(T v) {
    with([&](T& slot) { slot = std::move(v); });
  }
  // Takes the value out, leaving a default one.
  T take() {
    return with([](T& slot) { return std::exchange(slot, T{}); });
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace vigil::app
