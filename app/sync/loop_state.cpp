/*
 * Holds the sync loop's deadlines and failure count, and turns each wake-up or pass end into the
 * loop's next step. A wake goes to on_tick, on_message or on_deadline. Then comes skip_signed_out
 * or begin_pass. With a token, end_pass follows with the pass's result, and wake_time is asked
 * afterwards. The schedule goes out with begin_pass and comes back only through a finished
 * end_pass.
 */
#include "app/sync/loop_state.hpp"

#include <algorithm>

namespace vigil::app {

// Every deadline is set to `now`, with the reason "start", so the first wake_time is immediate.
LoopState::LoopState(Instant now, std::uint64_t now_ms)
    : schedule_{std::string("start"), now, now}, regular_due_(now), last_tick_ms_(now_ms) {}

Instant LoopState::wake_time() const {
  Instant wake = regular_due_;
  // Signed out, profile and heartbeat deadlines are ignored, leaving only the regular interval.
  if (!signed_out_) wake = std::min({wake, schedule_.profile_due, schedule_.heartbeat_due});
  if (debounce_due_) wake = std::min(wake, *debounce_due_);
  // A pending retry only delays the wake. With a debounce due in 5 s and a retry in 30 s, the loop
  // wakes at 30 s.
  if (retry_due_ && *retry_due_ > wake) wake = *retry_due_;
  return wake;
}

LoopStep LoopState::on_tick(std::uint64_t now_ms) {
  // With a last tick at 1,000,000 ms and now 1,200,000 ms, the gap is 200,000 ms, which is over
  // 180,000 ms, so the loop runs a resume pass.
  const std::uint64_t gap = now_ms > last_tick_ms_ ? now_ms - last_tick_ms_ : 0;
  last_tick_ms_ = now_ms;
  if (gap > kResumeGapMs) {
    schedule_.reason = "resume";
    return LoopStep::pass;
  }
  return LoopStep::publish;
}

LoopStep LoopState::on_message(std::optional<LoopMessage> message, Instant now) {
  if (!message) return LoopStep::end;
  switch (*message) {
    case LoopMessage::sync_now:
      return LoopStep::pass;
    case LoopMessage::files_changed:
      // Each change pushes the debounce 5 s later, so a burst of changes ends in one pass, 5 s
      // after the last change.
      debounce_due_ = now + kDebounce;
      return LoopStep::wait;
    case LoopMessage::start:
      // A new sign-in: its pass fetches the profile of the account it signed in.
      schedule_.reason = "start";
      schedule_.profile_due = now;
      return LoopStep::pass;
  }
  // Reached only for a value outside the enum.
  return LoopStep::wait;
}

void LoopState::skip_signed_out(Instant now) {
  run_now_ = false;
  debounce_due_.reset();
  regular_due_ = now + kRegularInterval;
  signed_out_ = true;
}

PassSchedule LoopState::begin_pass(bool offline_error) {
  run_now_ = false;
  debounce_due_.reset();
  signed_out_ = false;
  // A pending "start" reason is kept; "resume" fills only an empty reason.
  if (offline_error && !schedule_.reason) schedule_.reason = "resume";
  return schedule_;
}

PassVerdict LoopState::end_pass(PassEnd end, Instant now, std::uint64_t now_ms, bool on_battery) {
  switch (end.how) {
    case PassEnd::How::aborted:
      // An aborted pass keeps the old schedule, failure count and retry time.
      return {};
    case PassEnd::How::panicked:
      // A panic counts as a failure needing attention, and the schedule the pass held is not taken
      // back.
      return failure("Something went wrong while syncing: " + end.panic_text + ". Retrying.", true,
                     std::nullopt, now, now_ms);
    case PassEnd::How::finished:
      break;
  }
  schedule_ = std::move(end.schedule);
  if (end.outcome) {
    failures_ = 0;
    retry_due_.reset();
    // Success resets the back-off.
    regular_due_ = now + (on_battery ? kRegularIntervalOnBattery : kRegularInterval);
    return {PassVerdict::Action::clear_error, {}, false, 0};
  }
  const api::ApiError& error = end.outcome.error();
  switch (error.kind) {
    case ErrorKind::signed_out:
      return {PassVerdict::Action::sign_out, {}, false, 0};
    case ErrorKind::cancelled:
      // The sign-in changed under the pass: the newer sign-in starts a pass of its own.
      return {PassVerdict::Action::publish, {}, false, 0};
    case ErrorKind::offline:
      // An offline failure needs no attention, and the service's retry_after can lengthen the
      // delay.
      return failure(error.message, false, error.retry_after, now, now_ms);
    default:
      return failure(error.message, true, std::nullopt, now, now_ms);
  }
}

PassVerdict LoopState::failure(std::string text, bool attention, std::optional<std::uint64_t> retry_after,
                               Instant now, std::uint64_t now_ms) {
  // The index stays at most 4: failures 0 through 4 give 30, 120, 600, 1800 and 3600 s, and every
  // later failure gives 3600 s.
  std::chrono::seconds delay = kRetryDelays[failures_];
  // A retry-after beyond what the clock can hold is as good as "much later".
  if (retry_after) {
    // The cap of 100 years keeps the cast below within int64. A retry_after of 90 on a first
    // failure gives max(30, 90) = 90 s.
    const std::uint64_t cap = 100ULL * 365 * 24 * 3600;
    delay = std::max(delay, std::chrono::seconds(static_cast<std::int64_t>(std::min(*retry_after, cap))));
  }
  failures_ = std::min(failures_, 3u) + 1;
  retry_due_ = now + delay;
  const auto delay_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count());
  // next_retry_at is the wall-clock time, now_ms plus the same delay.
  return {PassVerdict::Action::show_error, std::move(text), attention, now_ms + delay_ms};
}

}  // namespace vigil::app
