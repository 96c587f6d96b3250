/*
 * Keeps the cancel handles of the sign-ins in progress, oldest first; each handle fires at most
 * once and runs its waker outside its own lock. A sign-in enters to get a handle and sets a waker
 * while it waits. Once its browser has opened it takes over, which fires every handle entered
 * before it. It leaves when it ends, and cancel_all empties the list and fires every handle in it.
 */
#include "app/sync/sign_in_cancel.hpp"

#include <algorithm>
#include <utility>

namespace vigil::app {

void SignInCancel::fire() {
  std::move_only_function<void()> waker;
  {
    std::lock_guard lock(mutex_);
    if (fired_) return;
    fired_ = true;
    // The waker is moved out under the lock, so a second fire finds it empty, and it is called
    // only after the lock is released, where it may post to an executor.
    waker = std::move(waker_);
  }
  if (waker) waker();
}

bool SignInCancel::fired() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

void SignInCancel::set_waker(std::move_only_function<void()> waker) {
  {
    std::lock_guard lock(mutex_);
    if (!fired_) {
      waker_ = std::move(waker);
      return;
    }
  }
  // Already fired: no later fire will come, so the waker runs here at once, outside the lock.
  waker();
}

void SignInCancel::clear_waker() {
  std::lock_guard lock(mutex_);
  waker_ = nullptr;
}

std::shared_ptr<SignInCancel> SignInCancels::enter() {
  auto own = std::make_shared<SignInCancel>();
  std::lock_guard lock(mutex_);
  entered_.push_back(own);
  return own;
}

bool SignInCancels::take_over(const std::shared_ptr<SignInCancel>& own) {
  std::vector<std::shared_ptr<SignInCancel>> older;
  {
    std::lock_guard lock(mutex_);
    const auto at = std::find(entered_.begin(), entered_.end(), own);
    // Called off before its browser answered: whatever is listed now came after it.
    if (at == entered_.end()) return false;
    older.assign(entered_.begin(), at);
    entered_.erase(entered_.begin(), at);
  }
  // Fired with the lock released: a waker posts to its sign-in's executor.
  for (const auto& other : older) other->fire();
  return true;
}

void SignInCancels::leave(const std::shared_ptr<SignInCancel>& own) {
  std::lock_guard lock(mutex_);
  std::erase(entered_, own);
}

void SignInCancels::cancel_all() {
  std::vector<std::shared_ptr<SignInCancel>> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(entered_);
  }
  for (const auto& one : all) one->fire();
}

std::size_t SignInCancels::in_progress() const {
  std::lock_guard lock(mutex_);
  return entered_.size();
}

}  // namespace vigil::app
