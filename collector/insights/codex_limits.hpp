#pragma once
// Codex's rate-limit windows (five-hour and weekly): the newest reading in its session files, and
// the turning of a rate-limits object (from a session file or Codex's app server) into labelled
// windows. The labels "5h" and "Week" are what the heartbeat recognises downstream.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace vigil {

struct LimitWindow {
  std::string label;  // "5h", "Week", or a count followed by "w", "d", "h" or "m"
  double used_pct = 0;
  std::optional<std::int64_t> resets_at;  // Unix milliseconds

  friend bool operator==(const LimitWindow&, const LimitWindow&) = default;
};

struct LimitsReading {
  std::vector<LimitWindow> windows;  // primary first
  std::optional<std::string> plan;
  std::int64_t as_of = 0;  // Unix milliseconds
};

// The windows of a rate-limits object read at `as_of_ms`; a window whose reset lies at or before
// `now_ms` has reset since and shows 0 % used. None when no window qualifies.
std::optional<LimitsReading> limit_windows(const Json& rate_limits, std::int64_t as_of_ms,
                                           std::int64_t now_ms);

// The first reading among a session file's lines, given newest first.
std::optional<LimitsReading> codex_rate_limits_in_file(const std::vector<std::string>& lines_newest_first,
                                                       std::int64_t now_ms);

// The newest reading of the most recently modified rollout file under the homes' "sessions"
// folders; an older file is not consulted. That file is opened judged (judged_open.hpp): one that
// another user has a hand in gives no reading.
std::optional<LimitsReading> codex_limits_from_sessions(const std::vector<std::filesystem::path>& codex_homes,
                                                        std::int64_t now_ms);

}  // namespace vigil
