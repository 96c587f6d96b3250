#pragma once
// The cancel handles of the sign-ins in progress, held by the engine. `cancel_login` calls off
// every sign-in still waiting; a sign-in whose browser has opened takes the place of the ones that
// started before it, which end "cancelled"; a sign-in that ends, whichever way, leaves without
// touching the others. So a later sign-in that fails before its browser opens leaves an earlier
// one waiting, and a cancel that comes before a sign-in's browser opens still reaches it. A
// sign-in already called off (cancelled, or replaced by a newer one) whose browser opens only
// then takes nothing over: it ends "cancelled" itself and leaves the newer ones waiting.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vigil::app {

// One sign-in's handle: fired at most once; firing it after the sign-in left its wait does nothing.
class SignInCancel {
 public:
  void fire();
  bool fired() const;
  // `waker` runs once the handle fires (at once when it already has); it must not block.
  void set_waker(std::move_only_function<void()> waker);
  void clear_waker();

 private:
  mutable std::mutex mutex_;
  bool fired_ = false;
  std::move_only_function<void()> waker_;
};

class SignInCancels {
 public:
  // A new sign-in's handle, kept beside those of the sign-ins already in progress.
  std::shared_ptr<SignInCancel> enter();
  // `own`'s browser has opened: every sign-in that entered before it is called off and let go.
  // False, and nothing called off, when `own` is no longer in progress (it was called off).
  [[nodiscard]] bool take_over(const std::shared_ptr<SignInCancel>& own);
  // `own`'s sign-in has left its wait; the others stay.
  void leave(const std::shared_ptr<SignInCancel>& own);
  // Calls off every sign-in in progress.
  void cancel_all();
  std::size_t in_progress() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<SignInCancel>> entered_;  // oldest first
};

}  // namespace vigil::app
