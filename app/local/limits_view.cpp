/*
 * Builds the usage-limits view: which tools to list, each tool's plan from the store's accounts,
 * and its windows from that tool's own reading source. usage_limits_view opens the store read-only
 * and merges the tools it lists with tools found on disk. It then dispatches each tool to
 * claude_entry, codex_entry or limits_unavailable, and limits_view_json serialises the result.
 * CodexProbeCache is the one piece with state: a mutex-guarded slot holding the last probe result
 * and the steady-clock time it was stored, shared through LimitsSources.
 */
#include "app/local/limits_view.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "app/local/claude_hook.hpp"
#include "app/local/claude_hook_files.hpp"
#include "app/local/codex_probe.hpp"
#include "collector/insights/input.hpp"
#include "collector/insights/json_line.hpp"
#include "collector/store.hpp"

namespace vigil::app::local {
namespace {

namespace fs = std::filesystem;
using insights::member;

constexpr std::string_view kClaudeTurnOn =
    "Turn on Claude Code limits to see your 5-hour and weekly use here.";
constexpr std::string_view kClaudeNoReading = "Appears after your next Claude Code message.";
constexpr std::string_view kClaudeNoPlanLimits =
    "Claude Code didn't report plan limits. They show for Pro and Max sign-ins, not API keys.";
constexpr std::string_view kClaudeOldReading = "Older reading. It updates on your next Claude Code message.";
constexpr std::string_view kCodexNoReading =
    "Codex hasn't saved a limits reading yet. It writes one during each session, so this fills in after you "
    "next use Codex.";
constexpr std::string_view kCursorNote = "Cursor keeps its limits on its servers.";
constexpr std::string_view kOtherToolNote = "Vigil can't read this tool's limits yet.";

// A claude_code reading older than this gets the old-reading note.
constexpr std::int64_t kOldReadingMs = 21'600'000;  // 6 hours
constexpr auto kProbeKeptFor = std::chrono::seconds(900);

// The error_code overload makes a missing or unreadable path count as not a directory instead of
// throwing.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The whole file, or none when it cannot be read or is not a regular file (a named pipe in its
// place is not waited on).
std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// A JSON integer that fits a signed 64-bit value; anything else counts as unknown.
std::optional<std::int64_t> int64_of(const Json* value) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  // An unsigned value above the signed maximum, such as 2^63, answers none rather than wrapping
  // negative; a float such as 1.5 is not an integer and also answers none.
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  return value->get<std::int64_t>();
}

// now - then, saturated at the 64-bit bounds.
std::int64_t age_ms(std::int64_t now, std::int64_t then) {
  std::int64_t age = 0;
  // On overflow the saturation side follows the sign of `then`. For example, now 0 and then
  // INT64_MIN give the maximum.
  if (__builtin_sub_overflow(now, then, &age)) {
    return then < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return age;
}

// tool -> plan of the store's accounts; a later row wins. Failures leave what was read so far.
std::map<std::string, std::string> read_plans(SQLite::Database& db) {
  std::map<std::string, std::string> plans;
  try {
    SQLite::Statement q(db, "SELECT tool, plan FROM accounts WHERE plan IS NOT NULL AND plan <> ''");
    while (q.executeStep()) {
      const auto tool = q.getColumn(0);
      const auto plan = q.getColumn(1);
      if (!tool.isText() || !plan.isText()) continue;
      // Non-text columns are skipped; a repeated tool keeps the plan from its last row.
      plans[tool.getString()] = plan.getString();
    }
  } catch (const SQLite::Exception&) {  // the view goes on without (more) plans
  }
  return plans;
}

struct ClaudeWindowKey {
  std::string_view key;
  std::string_view label;
  std::string_view note_label;
};
// This order sets the order of the windows and of the labels joined in the reset note.
constexpr ClaudeWindowKey kClaudeWindows[] = {{"five_hour", "5h", "5-hour"}, {"seven_day", "Week", "weekly"}};

std::string join(const std::vector<std::string>& parts, std::string_view between) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += between;
    out += part;
  }
  return out;
}

ToolLimits claude_entry(const fs::path& data_dir, const ToolRoots& roots, std::optional<std::string> plan,
                        std::int64_t now) {
  const auto settings = claude_settings_path(roots);
  // A missing settings path or a hook that is off gives hook false; a reading that is absent or
  // unparsable gives hook true. Both are unavailable.
  if (!settings || !claude_hook_on(*settings)) {
    auto entry = limits_unavailable("claude_code", std::move(plan), kClaudeTurnOn);
    entry.hook = false;
    return entry;
  }
  const auto text = read_text(data_dir / kRateLimitsFileName);
  const auto reading = text ? insights::parse_json_line(*text) : std::nullopt;
  if (!reading) {
    auto entry = limits_unavailable("claude_code", std::move(plan), kClaudeNoReading);
    entry.hook = true;
    return entry;
  }

  const auto at = int64_of(member(*reading, "at"));
  std::vector<LimitWindow> windows;
  std::vector<std::string> reset_labels;
  for (const auto& w : kClaudeWindows) {
    const Json* window = member(*reading, w.key);
    const Json* used = window != nullptr ? member(*window, "used_percentage") : nullptr;
    // A missing window, or a used_percentage that is not a number, is left out rather than shown
    // as zero.
    if (used == nullptr || !used->is_number()) continue;
    const auto resets = int64_of(member(*window, "resets_at"));
    // For example, resets_at 1000 with now 2000: the window is shown at 0% with no reset time and
    // is named in the reset note.
    if (resets && *resets <= now) {
      // The window has reset since the reading was taken.
      reset_labels.emplace_back(w.note_label);
      windows.push_back({std::string(w.label), 0.0, std::nullopt});
    } else {
      windows.push_back({std::string(w.label), used->get<double>(), resets});
    }
  }

  std::vector<std::string> notes;
  // With no window the status below becomes unavailable.
  if (windows.empty()) notes.emplace_back(kClaudeNoPlanLimits);
  if (!reset_labels.empty()) {
    // With both reset this reads "The 5-hour and weekly windows reset since last reading."
    notes.push_back(fmt::format("The {} window{} reset since last reading.", join(reset_labels, " and "),
                                reset_labels.size() > 1 ? "s" : ""));
  }
  // A reading without `at` never gets the old-reading note, and as_of stays none.
  if (at && age_ms(now, *at) > kOldReadingMs) notes.emplace_back(kClaudeOldReading);

  ToolLimits entry;
  entry.tool = "claude_code";
  entry.plan = std::move(plan);
  entry.status = windows.empty() ? kLimitsStatusUnavailable : kLimitsStatusOk;
  entry.windows = std::move(windows);
  if (!notes.empty()) entry.note = join(notes, " ");
  entry.as_of = at;
  entry.hook = true;
  return entry;
}

ToolLimits codex_entry(const ToolRoots& roots, CodexProbeCache* probe_cache, std::optional<std::string> plan,
                       std::int64_t now) {
  auto from_sessions = codex_limits_from_sessions(roots.codex_homes, now);
  // A null cache means only the session files are consulted.
  auto from_probe = probe_cache != nullptr ? probe_cache->reading(now) : std::nullopt;
  // The newer of the two; the live one on equal times.
  std::optional<LimitsReading> reading;
  if (from_probe && (!from_sessions || from_probe->as_of >= from_sessions->as_of)) {
    reading = std::move(from_probe);
  } else {
    reading = std::move(from_sessions);
  }
  if (!reading) return limits_unavailable("codex", std::move(plan), kCodexNoReading);

  ToolLimits entry;
  entry.tool = "codex";
  // A plan in the reading takes precedence over the store's plan.
  entry.plan = reading->plan ? std::move(reading->plan) : std::move(plan);
  entry.status = kLimitsStatusOk;
  entry.windows = std::move(reading->windows);
  entry.as_of = reading->as_of;
  return entry;
}

Json optional_json(const auto& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

ToolLimits limits_unavailable(std::string_view tool, std::optional<std::string> plan, std::string_view note) {
  ToolLimits entry;
  entry.tool = std::string(tool);
  entry.plan = std::move(plan);
  entry.status = kLimitsStatusUnavailable;
  entry.note = std::string(note);
  return entry;
}

CodexProbeCache::CodexProbeCache(CodexProbe probe, SteadyClock clock)
    : probe_(std::move(probe)), clock_(std::move(clock)) {}

CodexProbeCache::CodexProbeCache() : CodexProbeCache(probe_installed_codex) {}

std::optional<LimitsReading> CodexProbeCache::reading(std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  // duration_cast truncates to whole seconds, so a result stored 899.9 s ago is still fresh and
  // one stored 900 s ago is not.
  if (slot_ && std::chrono::duration_cast<std::chrono::seconds>(clock_() - slot_->stored) < kProbeKeptFor) {
    return slot_->result;
  }
  auto result = probe_(now_ms);
  // An empty result is stored too, so a probe that found nothing is not repeated for 900 s. The
  // clock is read after the probe, so freshness counts from when the probe ended.
  slot_ = Slot{clock_(), result};
  return result;
}

Result<LimitsView> usage_limits_view(const fs::path& data_dir, const LimitsSources& sources) {
  VIGIL_TRY_ASSIGN(auto db, open_store_readonly(data_dir));
  VIGIL_TRY_ASSIGN(const LocalData data, read_local_data(*db));

  const ToolRoots roots = sources.roots();
  std::vector<std::string> tools = data.tools;
  // Store-listed tools keep their order; each found tool is appended only once, in the order of
  // the calls below.
  const auto add_when_found = [&tools](std::string_view tool, bool found) {
    if (found && std::find(tools.begin(), tools.end(), tool) == tools.end()) tools.emplace_back(tool);
  };
  // A claude_code home counts only when it has a projects subdirectory, while codex and cursor
  // roots count when they are directories themselves.
  add_when_found("claude_code", std::any_of(roots.claude_homes.begin(), roots.claude_homes.end(),
                                            [](const fs::path& home) { return is_dir(home / "projects"); }));
  add_when_found("codex", std::any_of(roots.codex_homes.begin(), roots.codex_homes.end(), is_dir));
  add_when_found("cursor", std::any_of(roots.cursor_dirs.begin(), roots.cursor_dirs.end(), is_dir));

  const auto plans = read_plans(*db);
  // `now` is read once, so every entry is judged against the same instant.
  const std::int64_t now = to_unix_ms(sources.now());

  LimitsView view;
  view.reserve(tools.size());
  for (const auto& tool : tools) {
    std::optional<std::string> plan;
    if (const auto it = plans.find(tool); it != plans.end()) plan = it->second;
    if (tool == "cursor") {
      view.push_back(limits_unavailable(tool, std::move(plan), kCursorNote));
    } else if (tool == "codex") {
      view.push_back(codex_entry(roots, sources.codex.get(), std::move(plan), now));
    } else if (tool == "claude_code") {
      view.push_back(claude_entry(data_dir, roots, std::move(plan), now));
    } else {
      view.push_back(limits_unavailable(tool, std::move(plan), kOtherToolNote));
    }
  }
  return view;
}

Json limits_view_json(const LimitsView& view) {
  Json out = Json::array();
  for (const auto& entry : view) {
    Json windows = Json::array();
    for (const auto& w : entry.windows) {
      Json window = Json::object();
      window["label"] = w.label;
      // Unlike the heartbeat report, used_pct is not clamped here.
      window["used_pct"] = std::isfinite(w.used_pct) ? Json(w.used_pct) : Json(nullptr);
      window["resets_at"] = optional_json(w.resets_at);
      windows.push_back(std::move(window));
    }
    Json item = Json::object();
    item["tool"] = entry.tool;
    item["plan"] = optional_json(entry.plan);
    item["status"] = entry.status;
    item["windows"] = std::move(windows);
    item["note"] = optional_json(entry.note);
    item["as_of"] = optional_json(entry.as_of);
    // The key is present only when `hook` is set, which only claude_code entries do.
    if (entry.hook) item["hook"] = *entry.hook;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace vigil::app::local
