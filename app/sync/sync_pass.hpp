#pragma once
// One sync pass: the profile and tool accounts when due, the heartbeat with the pass's reason,
// upload rounds until nothing is left (with consent, not paused), the time of the sync, and the
// "interval" heartbeat when due. The first failure ends the pass; what it committed stays. The
// schedule comes back with every outcome. Includes Asio: for task bodies' .cpp files only.
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/api/api_error.hpp"
#include "app/sync/loop_state.hpp"
#include "app/sync/upload_round.hpp"
#include "base/json.hpp"

namespace vigil::app {

struct Engine;
class SignInSession;

inline constexpr std::chrono::seconds kProfileInterval{1800};
inline constexpr std::chrono::seconds kHeartbeatInterval{900};
inline constexpr std::uint32_t kRoundLimit = 10'000;
inline constexpr std::chrono::milliseconds kShortestRoundPause{250};

// What a pass uses besides the engine; setup gives the real ones, tests their own.
struct PassServices {
  using Refresh =
      std::function<asio::awaitable<api::ApiResult<void>>(Engine&, std::shared_ptr<SignInSession>)>;

  std::function<Instant()> now;  // the monotonic clock
  WallClockMs now_ms;            // the wall clock, ms since 1970
  Refresh refresh_profile;       // the profile; its failure ends the pass
  Refresh refresh_tool_accounts;
  // The heartbeat's limits (an array; empty when they cannot be computed). Never fails.
  std::function<asio::awaitable<Json>()> collect_limits;
  std::function<bool()> on_battery;
  // Waits between rounds.
  std::function<asio::awaitable<void>(std::chrono::milliseconds)> pause;
};

struct PassResult {
  api::ApiResult<void> outcome;
  PassSchedule schedule;
};

asio::awaitable<PassResult> sync_pass(Engine& engine, std::shared_ptr<SignInSession> session,
                                      PassSchedule schedule, const PassServices& services);

// The pause before the next round: the scan's time, at least 250 ms, four times that on battery.
std::chrono::milliseconds round_pause(std::uint64_t scan_ms, bool on_battery);

// {"from": the last sync as time text or null, "files": the history files still to import}.
Json catch_up_value(Engine& engine);

}  // namespace vigil::app
