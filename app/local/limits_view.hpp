#pragma once
// The usage-limits view: for each assistant Vigil knows on this computer, how much of its plan's
// rate-limit windows is used, when each window resets, how old the reading is and, where nothing
// can be shown, why. Computed afresh on every call from local sources only: the store (which tools
// there are, which plan each account has), Claude Code's last status-line reading, Codex's session
// files and a live probe of Codex, whose result alone is kept, for 900 seconds.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "collector/insights/codex_limits.hpp"
#include "collector/roots.hpp"

namespace vigil::app::local {

// One tool's entry; its JSON keys follow the declared order.
struct ToolLimits {
  std::string tool;
  std::optional<std::string> plan;
  std::string status;  // "ok" when at least one window is shown, else "unavailable"
  std::vector<LimitWindow> windows;
  std::optional<std::string> note;    // sentences for the user, joined by one space
  std::optional<std::int64_t> as_of;  // Unix milliseconds of the reading
  std::optional<bool> hook;           // claude_code only: whether the status-line hook is on

  friend bool operator==(const ToolLimits&, const ToolLimits&) = default;
};

using LimitsView = std::vector<ToolLimits>;

inline constexpr std::string_view kLimitsStatusOk = "ok";
inline constexpr std::string_view kLimitsStatusUnavailable = "unavailable";

// {tool, plan, "unavailable", no windows, note, no as_of, no hook}.
ToolLimits limits_unavailable(std::string_view tool, std::optional<std::string> plan, std::string_view note);

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
inline std::chrono::steady_clock::time_point steady_now() {
  return std::chrono::steady_clock::now();
}
// A live Codex reading taken at `now_ms`, or none (no Codex to run, or no answer).
using CodexProbe = std::function<std::optional<LimitsReading>(std::int64_t now_ms)>;

// The last Codex probe's result, a reading or none, kept for 900 seconds so that Codex is started
// at most once per 15 minutes for the page and the heartbeats together. The lock is held while a
// probe runs: a second caller waits and then takes the fresh result.
class CodexProbeCache {
 public:
  explicit CodexProbeCache(CodexProbe probe, SteadyClock clock = steady_now);
  // Probes the installed Codex (found in PATH).
  CodexProbeCache();

  // The kept result when it was stored less than 900 whole seconds ago, else a new probe's,
  // which replaces it (none included).
  std::optional<LimitsReading> reading(std::int64_t now_ms);

 private:
  struct Slot {
    std::chrono::steady_clock::time_point stored;
    std::optional<LimitsReading> result;
  };

  CodexProbe probe_;
  SteadyClock clock_;
  std::mutex mutex_;
  std::optional<Slot> slot_;
};

// What the view reads besides the data directory.
struct LimitsSources {
  // One per process, shared by the command and the heartbeat's job; null: no live probe.
  std::shared_ptr<CodexProbeCache> codex;
  std::function<ToolRoots()> roots = discover_roots;
  Clock now = system_now;
};

// The view, tools in the store's byte order, then claude_code, codex and cursor when found on disk
// and not listed yet. Fails only when the store cannot be opened ("Vigil's local data couldn't be
// opened.") or read ("Vigil's local data couldn't be read."); nothing else is reported as an error.
Result<LimitsView> usage_limits_view(const std::filesystem::path& data_dir, const LimitsSources& sources);

// The answer of `usage_limits`: an array of {tool, plan, status, windows, note, as_of[, hook]}, each
// window {label, used_pct, resets_at}; a used_pct that is not finite is null.
Json limits_view_json(const LimitsView& view);

}  // namespace vigil::app::local
