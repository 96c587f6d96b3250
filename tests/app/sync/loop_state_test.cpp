// The sync loop's decisions with made-up clocks: when passes run, what ticks and messages do, the
// back-off after failures and what reaches the status.
#include <gtest/gtest.h>

#include <vector>

#include "app/sync/loop_state.hpp"

namespace vigil::app {
namespace {

using std::chrono::seconds;

// Two independent clocks are used. Instant values drive deadlines such as retry_due and wake_time.
// Millisecond values drive next_retry_at and the gaps between ticks. t0 sits 1000 hours past the
// clock's zero.
const Instant t0 = Instant{} + std::chrono::hours(1000);
constexpr std::uint64_t ms0 = 1'700'000'000'000;

// Wraps a pass outcome and the schedule that pass handed back. The last field, the panic message,
// is left empty.
PassEnd finished(api::ApiResult<void> outcome, PassSchedule schedule) {
  return PassEnd{PassEnd::How::finished, std::move(outcome), std::move(schedule), {}};
}

// An offline failure, optionally carrying the service's retry-after in seconds.
PassEnd offline_failure(std::optional<std::uint64_t> retry_after = {}) {
  return finished(api::offline("Can't reach Harborlume.", 0, retry_after), {});
}

TEST(LoopState, StartsWithAPassAtOnceForTheReasonStart) {
  LoopState state(t0, ms0);
  EXPECT_TRUE(state.run_now());
  // begin_pass hands out the schedule with reason "start" and profile and heartbeat due at once.
  // After that, run_now() is false until something else makes a pass due.
  const PassSchedule handed = state.begin_pass(false);
  EXPECT_EQ(handed.reason, "start");
  EXPECT_EQ(handed.profile_due, t0);
  EXPECT_EQ(handed.heartbeat_due, t0);
  EXPECT_FALSE(state.run_now());
}

TEST(LoopState, SuccessSchedulesTheNextRegularPassByPowerSource) {
  for (const bool battery : {false, true}) {
    LoopState state(t0, ms0);
    PassSchedule back = state.begin_pass(false);
    back.reason.reset();
    back.profile_due = t0 + seconds(1800);
    back.heartbeat_due = t0 + seconds(900);
    const PassVerdict verdict = state.end_pass(finished({}, back), t0 + seconds(3), ms0 + 3000, battery);
    EXPECT_EQ(verdict.action, PassVerdict::Action::clear_error);
    // The interval counts from the pass's end at t0+3 s: 600 s on mains power, 1200 s on battery.
    // wake_time takes the earliest deadline. On mains that is min(603, 900) = 603 s. On battery it
    // is min(1203, 900) = 900 s.
    EXPECT_EQ(state.regular_due(), t0 + seconds(3) + (battery ? seconds(1200) : seconds(600)));
    EXPECT_EQ(state.schedule(), back);
    EXPECT_EQ(state.wake_time(), battery ? t0 + seconds(900) : t0 + seconds(603))
        << "on battery the interval heartbeat comes first";
  }
}

TEST(LoopState, ConsecutiveFailuresBackOffAndASuccessResets) {
  LoopState state(t0, ms0);
  // The back-off ladder: the sixth failure stays at the 3600 s cap. Each retry_due counts from
  // that failure's end time. next_retry_at uses the millisecond clock, which is held at ms0 here.
  const std::vector<int> waits = {30, 120, 600, 1800, 3600, 3600};
  Instant now = t0;
  for (const int wait : waits) {
    state.begin_pass(false);
    const PassVerdict verdict = state.end_pass(offline_failure(), now, ms0, false);
    EXPECT_EQ(verdict.action, PassVerdict::Action::show_error);
    EXPECT_FALSE(verdict.attention);
    EXPECT_EQ(verdict.next_retry_at, ms0 + static_cast<std::uint64_t>(wait) * 1000);
    EXPECT_EQ(state.retry_due(), now + seconds(wait));
    now += seconds(wait);
  }
  state.begin_pass(false);
  EXPECT_EQ(state.end_pass(finished({}, {}), now, ms0, false).action, PassVerdict::Action::clear_error);
  // A success clears the pending retry and the failure count, so the next failure starts the
  // ladder again at 30 s.
  EXPECT_FALSE(state.retry_due());
  state.begin_pass(false);
  EXPECT_EQ(state.end_pass(offline_failure(), now, ms0, false).next_retry_at, ms0 + 30'000);
}

TEST(LoopState, RetryAfterLengthensTheWaitButNeverShortensIt) {
  struct Case {
    int earlier_failures;
    std::optional<std::uint64_t> retry_after;
    int wait;
  };
  // The wait is the larger of the ladder step and the retry-after. With 0 earlier failures and 90,
  // max(30, 90) = 90. With 2 earlier failures and 300, the third step of 600 wins. With 5, the 30
  // s step wins. 7200 passes the 3600 s cap, so retry-after is not capped.
  const std::vector<Case> cases = {{0, 90, 90}, {0, 7200, 7200}, {2, 300, 600}, {0, 5, 30}};
  for (const Case& c : cases) {
    LoopState state(t0, ms0);
    // end_pass without a begin_pass still counts each failure.
    for (int i = 0; i < c.earlier_failures; ++i) state.end_pass(offline_failure(), t0, ms0, false);
    const PassVerdict verdict = state.end_pass(offline_failure(c.retry_after), t0, ms0, false);
    EXPECT_EQ(verdict.next_retry_at, ms0 + static_cast<std::uint64_t>(c.wait) * 1000) << c.wait;
  }
}

TEST(LoopState, AttentionPanicsAndSignOutsAreToldApart) {
  LoopState state(t0, ms0);
  auto verdict = state.end_pass(finished(api::attention("A batch was too large for Harborlume.", 413), {}),
                                t0, ms0, false);
  EXPECT_EQ(verdict.action, PassVerdict::Action::show_error);
  EXPECT_TRUE(verdict.attention);
  EXPECT_EQ(verdict.error, "A batch was too large for Harborlume.");

  const PassSchedule kept = state.schedule();
  // A panic becomes an attention error, its message wrapped in a retrying sentence. It counts as a
  // second failure, and because it returns no schedule, the stored one stays.
  verdict = state.end_pass(PassEnd{PassEnd::How::panicked, {}, {}, "boom"}, t0, ms0, false);
  EXPECT_EQ(verdict.error, "Something went wrong while syncing: boom. Retrying.");
  EXPECT_TRUE(verdict.attention);
  EXPECT_EQ(state.schedule(), kept) << "the schedule handed over is used again";
  EXPECT_EQ(state.failures(), 2u);

  verdict = state.end_pass(finished(api::signed_out(), {}), t0, ms0, false);
  EXPECT_EQ(verdict.action, PassVerdict::Action::sign_out);
  EXPECT_EQ(state.failures(), 2u) << "a sign-out leaves the back-off alone";

  const auto retry = state.retry_due();
  // An aborted pass only asks for a publish. It leaves the retry deadline and the schedule
  // untouched.
  verdict = state.end_pass(PassEnd{PassEnd::How::aborted, {}, {}, {}}, t0, ms0, false);
  EXPECT_EQ(verdict.action, PassVerdict::Action::publish);
  EXPECT_EQ(state.retry_due(), retry);
  EXPECT_EQ(state.schedule(), kept);
}

TEST(LoopState, AfterAnOfflineFailureTheNextPassResumes) {
  LoopState state(t0, ms0);
  PassSchedule back = state.begin_pass(false);
  back.reason.reset();
  state.end_pass(finished({}, back), t0, ms0, false);
  // Passing true to begin_pass gives the reason "resume" where the stored schedule had none.
  // Passing false leaves it empty.
  EXPECT_EQ(state.begin_pass(true).reason, "resume");

  LoopState attention(t0, ms0);
  back = attention.begin_pass(false);
  back.reason.reset();
  attention.end_pass(finished({}, back), t0, ms0, false);
  EXPECT_FALSE(attention.begin_pass(false).reason) << "an attention error carries no reason";
}

TEST(LoopState, TicksResumeOnlyAfterAGapOverThreeMinutes) {
  struct Case {
    std::uint64_t after_ms;
    LoopStep step;
  };
  // A gap counts only when strictly longer than 180 000 ms since ms0. Exactly three minutes still
  // only publishes, and a single millisecond more runs a pass with reason "resume".
  const std::vector<Case> cases = {{60'000, LoopStep::publish},
                                   {180'000, LoopStep::publish},
                                   {180'001, LoopStep::pass},
                                   {240'000, LoopStep::pass}};
  for (const Case& c : cases) {
    LoopState state(t0, ms0);
    state.begin_pass(false);
    state.end_pass(finished({}, {}), t0, ms0, false);
    EXPECT_EQ(state.on_tick(ms0 + c.after_ms), c.step) << c.after_ms;
    if (c.step == LoopStep::pass) {
      EXPECT_EQ(state.schedule().reason, "resume");
    }
  }
  LoopState back(t0, ms0);
  // A tick behind ms0 makes a negative gap, which never counts. The tick one minute later stays
  // under the threshold, measured from either earlier time.
  EXPECT_EQ(back.on_tick(ms0 - 3'600'000), LoopStep::publish) << "a clock set back is no gap";
  EXPECT_EQ(back.on_tick(ms0 - 3'600'000 + 60'000), LoopStep::publish);
}

TEST(LoopState, ATickGapResumesEvenWhileARetryIsPending) {
  LoopState state(t0, ms0);
  state.begin_pass(false);
  state.end_pass(offline_failure(), t0, ms0, false);
  // The 240 s gap runs a pass at once, even though the 30 s retry from the failure is still
  // pending.
  EXPECT_EQ(state.on_tick(ms0 + 240'000), LoopStep::pass);
}

TEST(LoopState, FileChangesDebounceToOnePassFiveSecondsAfterTheLast) {
  LoopState state(t0, ms0);
  PassSchedule back = state.begin_pass(false);
  back.reason.reset();
  back.profile_due = t0 + seconds(1800);
  back.heartbeat_due = t0 + seconds(900);
  state.end_pass(finished({}, back), t0, ms0, false);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(state.on_message(LoopMessage::files_changed, t0 + seconds(2 * i)), LoopStep::wait);
  }
  // The changes arrive at 0, 2 and 4 s. The debounce restarts on each, so it ends 5 s after the
  // last, at 9 s.
  EXPECT_EQ(state.wake_time(), t0 + seconds(9));
  state.begin_pass(false);
  EXPECT_FALSE(state.debounce_due()) << "a pass consumes the change";
  // Once the change is consumed, the next wake is the regular deadline at 600 s from the end at
  // t0. It comes before the heartbeat at 900 s.
  EXPECT_EQ(state.wake_time(), t0 + seconds(600));
}

TEST(LoopState, APendingRetryHoldsDeadlinesBackButNotMessages) {
  LoopState state(t0, ms0);
  state.begin_pass(false);
  state.end_pass(offline_failure(), t0, ms0, false);  // retry in 30 s; profile and heartbeat due now
  state.on_message(LoopMessage::files_changed, t0);
  // Profile and heartbeat are due now and the file debounce would end at 5 s. The pending retry
  // still holds the wake back to 30 s.
  EXPECT_EQ(state.wake_time(), t0 + seconds(30));
  EXPECT_EQ(state.on_message(LoopMessage::sync_now, t0), LoopStep::pass);
  EXPECT_EQ(state.on_message(LoopMessage::start, t0), LoopStep::pass);
  EXPECT_EQ(state.schedule().reason, "start");
  // No message at all, as when the sender is gone, ends the loop.
  EXPECT_EQ(state.on_message(std::nullopt, t0), LoopStep::end);
}

// A sign-in's first pass fetches the profile of the account it signed in, however recently the
// previous account's was fetched.
TEST(LoopState, ASignInMakesTheProfileDue) {
  LoopState state(t0, ms0);
  PassSchedule back = state.begin_pass(false);
  back.reason.reset();
  back.profile_due = t0 + seconds(1800);
  state.end_pass(finished({}, back), t0, ms0, false);
  EXPECT_EQ(state.on_message(LoopMessage::start, t0 + seconds(60)), LoopStep::pass);
  // The start message at 60 s resets the profile deadline to that moment. It had been pushed out
  // to 1800 s.
  EXPECT_EQ(state.begin_pass(false).profile_due, t0 + seconds(60));
}

TEST(LoopState, WithoutATokenOnlyTheRegularDeadlineWakes) {
  LoopState state(t0, ms0);
  state.skip_signed_out(t0);
  EXPECT_FALSE(state.run_now());
  // After skip_signed_out the regular deadline counts from t0. Only it can wake the loop, so the
  // wake is 600 s, not the earlier profile and heartbeat deadlines.
  EXPECT_EQ(state.wake_time(), t0 + seconds(600)) << "profile and heartbeat due now do not count";
  EXPECT_EQ(state.on_message(LoopMessage::start, t0 + seconds(5)), LoopStep::pass);
  EXPECT_EQ(state.begin_pass(false).reason, "start");
  // Once a pass has begun, the profile and heartbeat deadlines at t0 are the earliest again.
  EXPECT_EQ(state.wake_time(), t0) << "once a pass runs they count again";
}

}  // namespace
}  // namespace vigil::app
