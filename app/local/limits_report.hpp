#pragma once
// The compact limits report that every heartbeat of a sync pass carries under `limits`: of each
// tool with a current reading only its five-hour and seven-day windows, with their use and reset
// time, and the plan and time of the reading. Derived afresh from the usage-limits view each time.
#include <filesystem>
#include <vector>

#include "app/local/limits_view.hpp"
#include "base/json.hpp"

namespace vigil::app::local {

// At most 10 objects {"tool", "plan" (text or null), "as_of" (time text), "windows"}, in the
// view's order; only entries with status "ok", a reading time and at least one reported window.
Json limits_report(const LimitsView& view);

// At most 4 objects {"kind": "five_hour" | "seven_day", "used_pct" (limited to 0..100, null when
// not finite), "resets_at" (time text)}; windows with another label or without a reset time are
// left out.
Json limit_windows_report(const std::vector<LimitWindow>& windows);

// The heartbeat's `limits`: the report of the view on `data_dir`, or an empty array when the store
// cannot be opened or read. Blocks (store, files, possibly a Codex probe): run it on the blocking
// pool.
Json heartbeat_limits_job(const std::filesystem::path& data_dir, const LimitsSources& sources);

}  // namespace vigil::app::local
