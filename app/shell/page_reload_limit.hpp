#pragma once
// When the window's page keeps losing its web process (a renderer that faults under load, a
// process killed again and again), loading it once more only repeats the loss: past a few losses
// in a short time the window stops reloading the page and says so.
#include <chrono>
#include <deque>
#include <functional>

namespace vigil::app {

// The loss that makes this many within kPageLossSpan is not followed by a reload.
inline constexpr int kPageLossLimit = 3;
inline constexpr std::chrono::seconds kPageLossSpan{60};

using SteadyTimePoint = std::chrono::steady_clock::time_point;
// Losses are timed on a monotonic clock, so a change of the wall clock neither hides nor
// invents a burst; tests pass their own.
using SteadyNow = std::function<SteadyTimePoint()>;

class PageReloadLimit {
 public:
  explicit PageReloadLimit(SteadyNow clock = std::chrono::steady_clock::now);

  // Notes a loss at the clock's now. True: load the page again. False: this loss is the
  // kPageLossLimit-th less than kPageLossSpan after the earliest one counted.
  bool reload_after_loss();
  // The user asked for the page again: the losses before no longer count.
  void forget();

 private:
  SteadyNow clock_;
  std::deque<SteadyTimePoint> losses_;  // within kPageLossSpan of the last one, oldest first
};

}  // namespace vigil::app
