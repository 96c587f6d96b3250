/*
 * Checks PageReloadLimit, which decides whether a lost page may be reloaded: it reads time from an
 * injected clock, refuses a reload once too many losses fall within a sliding span, and forget()
 * clears the count.
 */
#include "app/shell/page_reload_limit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vigil::app {
namespace {

using std::chrono::seconds;

TEST(PageReloadLimit, ReloadsUntilTheLimitIsReachedWithinTheSpan) {
  struct Case {
    std::string name;
    std::vector<int> losses_at_s;  // seconds after the start
    std::vector<bool> reloads;
  };
  // By these cases, the third loss within sixty seconds of the first is refused, while a loss
  // exactly sixty seconds after the first finds the first already outside the span.
  const Case cases[] = {
      {"one loss", {0}, {true}},
      {"two losses at once", {0, 0}, {true, true}},
      {"three at once", {0, 0, 0}, {true, true, false}},
      {"third one second before the first leaves the span", {0, 30, 59}, {true, true, false}},
      {"third as the first leaves the span", {0, 30, 60}, {true, true, true}},
      {"one every 30 s, for ever", {0, 30, 60, 90, 120, 150}, {true, true, true, true, true, true}},
      {"a burst long after quiet losses", {0, 100, 200, 201, 202}, {true, true, true, true, false}},
      {"losses past the limit stay refused", {0, 1, 2, 3}, {true, true, false, false}},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh limit and its own start an hour past the clock's epoch, so no earlier
    // case's losses count.
    const auto start = SteadyTimePoint{} + std::chrono::hours(1);
    SteadyTimePoint now = start;
    PageReloadLimit limit([&] { return now; });
    std::vector<bool> got;
    for (int at : c.losses_at_s) {
      now = start + seconds(at);
      got.push_back(limit.reload_after_loss());
    }
    EXPECT_EQ(got, c.reloads) << c.name;
  }
}

TEST(PageReloadLimit, AUserAskingForThePageAgainStartsTheCountAfresh) {
  SteadyTimePoint now{};
  PageReloadLimit limit([&] { return now; });
  // kPageLossLimit - 1 reloads pass and the next is refused; after forget() the same pattern holds
  // again.
  for (int i = 0; i < kPageLossLimit - 1; ++i) EXPECT_TRUE(limit.reload_after_loss());
  EXPECT_FALSE(limit.reload_after_loss());
  limit.forget();
  for (int i = 0; i < kPageLossLimit - 1; ++i) EXPECT_TRUE(limit.reload_after_loss()) << i;
  EXPECT_FALSE(limit.reload_after_loss());
}

}  // namespace
}  // namespace vigil::app
