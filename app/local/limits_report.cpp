/*
 * Turns the usage-limits view into the compact heartbeat report, keeping only entries and windows
 * that can be stated in full. limits_report filters entries and hands each entry's windows to
 * limit_windows_report. An entry loses its place when all of its windows are dropped.
 * heartbeat_limits_job builds the view and turns a view error into an empty array.
 */
#include "app/local/limits_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "base/time.hpp"

namespace vigil::app::local {
namespace {

constexpr std::size_t kMaxTools = 10;
constexpr std::size_t kMaxWindows = 4;

// Any label other than these two answers none, and that window is skipped.
std::optional<std::string_view> window_kind(std::string_view label) {
  if (label == "5h") return "five_hour";
  if (label == "Week") return "seven_day";
  return std::nullopt;
}

}  // namespace

Json limit_windows_report(const std::vector<LimitWindow>& windows) {
  Json out = Json::array();
  for (const auto& window : windows) {
    // The cap counts windows kept, not windows seen, so skipped windows do not use up the four.
    if (out.size() == kMaxWindows) break;
    const auto kind = window_kind(window.label);
    if (!kind || !window.resets_at) continue;
    const auto resets_at = format_time(*window.resets_at);
    if (!resets_at) continue;
    Json item = Json::object();
    item["kind"] = *kind;
    // For example, 130.5 becomes 100 and -2 becomes 0; NaN or infinity becomes null.
    item["used_pct"] =
        std::isfinite(window.used_pct) ? Json(std::clamp(window.used_pct, 0.0, 100.0)) : Json(nullptr);
    item["resets_at"] = *resets_at;
    out.push_back(std::move(item));
  }
  return out;
}

Json limits_report(const LimitsView& view) {
  Json out = Json::array();
  for (const auto& entry : view) {
    // As with windows, entries that are skipped do not count toward the ten.
    if (out.size() == kMaxTools) break;
    if (entry.status != kLimitsStatusOk || !entry.as_of) continue;
    const auto as_of = format_time(*entry.as_of);
    if (!as_of) continue;
    Json windows = limit_windows_report(entry.windows);
    if (windows.empty()) continue;
    Json item = Json::object();
    item["tool"] = entry.tool;
    item["plan"] = entry.plan ? Json(*entry.plan) : Json(nullptr);
    item["as_of"] = *as_of;
    item["windows"] = std::move(windows);
    out.push_back(std::move(item));
  }
  return out;
}

Json heartbeat_limits_job(const std::filesystem::path& data_dir, const LimitsSources& sources) {
  const auto view = usage_limits_view(data_dir, sources);
  return view ? limits_report(*view) : Json::array();
}

}  // namespace vigil::app::local
