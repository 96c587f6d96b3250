/*
 * Counts the page's losses within a sliding span of kPageLossSpan and drops older ones each time a
 * new loss is noted.
 */
#include "app/shell/page_reload_limit.hpp"

#include <utility>

namespace vigil::app {

PageReloadLimit::PageReloadLimit(SteadyNow clock) : clock_(std::move(clock)) {}

bool PageReloadLimit::reload_after_loss() {
  const SteadyTimePoint now = clock_();
  while (!losses_.empty() && now - losses_.front() >= kPageLossSpan) losses_.pop_front();
  losses_.push_back(now);
  // With losses at 0, 10 and 20 seconds, three remain, so the third loss returns false.
  return static_cast<int>(losses_.size()) < kPageLossLimit;
}

void PageReloadLimit::forget() {
  losses_.clear();
}

}  // namespace vigil::app
