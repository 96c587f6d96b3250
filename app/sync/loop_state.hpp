#pragma once
// The sync loop's decisions, apart from any waiting: when the next pass is due, what a tick, a
// message or a pass's end changes, and the back-off after failures. Times come in as arguments
// (the monotonic clock for deadlines, milliseconds since 1970 for what is shown), so every rule
// here is tested with made-up clocks; the driver (sync_loop.hpp) reads the real ones.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/api/api_error.hpp"
#include "app/sync/loop_channel.hpp"

namespace vigil::app {

using Instant = std::chrono::steady_clock::time_point;

// Handed to each pass and taken back from it.
struct PassSchedule {
  std::optional<std::string> reason;  // event of the pass's first heartbeat: "start" or "resume"
  Instant profile_due;
  Instant heartbeat_due;

  friend bool operator==(const PassSchedule&, const PassSchedule&) = default;
};

inline constexpr std::array<std::chrono::seconds, 5> kRetryDelays = {
    std::chrono::seconds(30), std::chrono::seconds(120), std::chrono::seconds(600),
    std::chrono::seconds(1800), std::chrono::seconds(3600)};
inline constexpr std::chrono::seconds kRegularInterval{600};
inline constexpr std::chrono::seconds kRegularIntervalOnBattery{1200};
inline constexpr std::chrono::seconds kDebounce{5};
inline constexpr std::chrono::seconds kTickInterval{60};
inline constexpr std::uint64_t kResumeGapMs = 180'000;  // a longer gap between ticks: the computer slept

// How a pass ended, as the loop learns it.
struct PassEnd {
  enum class How { finished, panicked, aborted };
  How how = How::finished;
  api::ApiResult<void> outcome;  // finished only
  PassSchedule schedule;         // finished only: the schedule as the pass left it
  std::string panic_text;        // panicked only
};

// What the loop writes into the sync status once a pass has ended (`uploading` is cleared in
// every case).
struct PassVerdict {
  enum class Action {
    publish,      // only publish the state (an aborted pass)
    clear_error,  // success: no error, no retry time, then publish
    sign_out,     // the service no longer knows the sign-in: sign out locally
    show_error,   // a failure: error, attention and retry time as below, then publish
  };
  Action action = Action::publish;
  std::string error;
  bool attention = false;
  std::uint64_t next_retry_at = 0;  // ms since 1970

  friend bool operator==(const PassVerdict&, const PassVerdict&) = default;
};

// What to do next after a wake-up.
enum class LoopStep { wait, publish, pass, end };

class LoopState {
 public:
  LoopState(Instant now, std::uint64_t now_ms);

  // The first iteration runs a pass without waiting.
  bool run_now() const { return run_now_; }
  // The earliest deadline; while a retry is pending, nothing before it.
  Instant wake_time() const;

  // A deadline reached: a pass.
  LoopStep on_deadline() const { return LoopStep::pass; }
  // The 60-second tick: a pass with the reason "resume" after a gap over 180 s (the computer
  // slept), else only a publication. A wall clock set back counts as no gap.
  LoopStep on_tick(std::uint64_t now_ms);
  // A message, or none when the channel closed. `start` (a new sign-in) also makes the profile due.
  LoopStep on_message(std::optional<LoopMessage> message, Instant now);

  // The pass step when no token is held: no pass; the next deadline wake-up 600 s later.
  void skip_signed_out(Instant now);
  // The pass step with a token: the schedule to hand the pass. `offline_error` tells whether the
  // status holds an error that is not an attention one.
  PassSchedule begin_pass(bool offline_error);
  // The pass's end: new deadlines, and what to write into the status.
  PassVerdict end_pass(PassEnd end, Instant now, std::uint64_t now_ms, bool on_battery);

  const PassSchedule& schedule() const { return schedule_; }
  Instant regular_due() const { return regular_due_; }
  std::optional<Instant> debounce_due() const { return debounce_due_; }
  std::optional<Instant> retry_due() const { return retry_due_; }
  unsigned failures() const { return failures_; }

 private:
  PassVerdict failure(std::string text, bool attention, std::optional<std::uint64_t> retry_after, Instant now,
                      std::uint64_t now_ms);

  PassSchedule schedule_;
  Instant regular_due_;
  std::optional<Instant> debounce_due_;
  std::optional<Instant> retry_due_;
  unsigned failures_ = 0;
  std::uint64_t last_tick_ms_ = 0;
  bool run_now_ = true;
  bool signed_out_ = false;  // the last pass step found no token: only regular_due wakes
};

}  // namespace vigil::app
