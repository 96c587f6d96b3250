/*
 * Finds the newest Codex rate-limit reading. codex_limits_from_sessions looks under each home's
 * sessions folder for the most recently written rollout-*.jsonl file, codex_rate_limits_in_file
 * scans that file's tail lines newest first, and limit_windows turns the first usable rate_limits
 * object into labelled windows. Reset times are kept in milliseconds; a window whose reset lies at
 * or before now is shown at 0 percent with no reset time. Only the single newest file across all
 * homes is read, so a reading in an older file is never used.
 */
#include "collector/insights/codex_limits.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "collector/insights/json_line.hpp"
#include "collector/insights/session_file.hpp"
#include "collector/insights/titles.hpp"
#include "collector/insights/transcript.hpp"

namespace vigil {
namespace {

using insights::member;
using insights::parse_json_line;

// Codex writes reset times in seconds or milliseconds; below this they are seconds.
constexpr std::int64_t kMillisecondThreshold = 100'000'000'000;
// Files up to five levels below sessions are seen; folders at the fifth level are not entered.
constexpr int kSessionWalkDepth = 5;

// An integer that fits a signed 64-bit value.
std::optional<std::int64_t> integer_of(const Json* value) {
  // Floating values, non-numbers and unsigned values above the signed maximum give nothing.
  if (value == nullptr || !value->is_number_integer()) {
    return std::nullopt;
  }
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(n);
  }
  return value->get<std::int64_t>();
}

// Arithmetic on readings from a file: an overflowing reset time counts as unknown.
std::optional<std::int64_t> times_1000_plus(std::int64_t n, std::int64_t base) {
  std::int64_t product = 0;
  std::int64_t sum = 0;
  if (__builtin_mul_overflow(n, 1000, &product) || __builtin_add_overflow(product, base, &sum)) {
    return std::nullopt;
  }
  return sum;
}

std::optional<std::int64_t> reset_time(const Json& window, std::int64_t as_of_ms) {
  if (const auto at = integer_of(member(window, "resets_at"))) {
    // resets_at wins over resets_in_seconds; 1,700,000,000 is taken as seconds and becomes
    // 1,700,000,000,000 ms, while a value at or above the threshold is kept as milliseconds.
    return *at < kMillisecondThreshold ? times_1000_plus(*at, 0) : *at;
  }
  if (const auto in = integer_of(member(window, "resets_in_seconds"))) {
    // A relative reset counts from when the reading was taken, not from now: 3,600 s with as_of
    // 5,000 ms gives 3,605,000.
    return times_1000_plus(*in, as_of_ms);
  }
  return std::nullopt;
}

std::string window_label(const Json& window, const char* default_label) {
  const Json* minutes_value = member(window, "window_minutes");
  if (minutes_value == nullptr || !minutes_value->is_number_integer()) {
    return default_label;
  }
  // Negative signed values are turned away before the unsigned read; a zero of either kind ends at
  // the default label.
  if (!minutes_value->is_number_unsigned() && minutes_value->get<std::int64_t>() <= 0) {
    return default_label;
  }
  const auto minutes = minutes_value->get<std::uint64_t>();
  if (minutes == 0) {
    return default_label;
  }
  // The largest unit that divides evenly names the window: 10080 gives "Week", 20160 "2w", 1440
  // "1d", 300 "5h" and 90 "90m".
  if (minutes % 10080 == 0) {
    return minutes == 10080 ? std::string("Week") : std::to_string(minutes / 10080) + "w";
  }
  if (minutes % 1440 == 0) {
    return std::to_string(minutes / 1440) + "d";
  }
  if (minutes % 60 == 0) {
    return std::to_string(minutes / 60) + "h";
  }
  return std::to_string(minutes) + "m";
}

bool is_rollout_file(const std::filesystem::directory_entry& entry) {
  std::error_code ec;
  // is_regular_file follows links, so a link to a regular file is refused separately; an error on
  // either test refuses the entry.
  if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) {
    return false;
  }
  const std::string name = entry.path().filename().string();
  return name.starts_with("rollout-") && name.ends_with(".jsonl");
}

struct Newest {
  std::filesystem::path path;
  std::filesystem::file_time_type mtime;
  bool found = false;
};

// Walks the folder without following links; unreadable entries are passed over. Files directly in
// the folder are at depth 1.
void find_newest(const std::filesystem::path& folder, int depth, Newest& newest) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  // A folder that cannot be opened yields nothing, and an error while advancing ends that folder's
  // listing.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto& entry = *it;
    std::error_code type_ec;
    // Folder links are not entered; they then fail the rollout-file test.
    if (entry.is_directory(type_ec) && !entry.is_symlink(type_ec)) {
      if (depth < kSessionWalkDepth) {
        find_newest(entry.path(), depth + 1, newest);
      }
      continue;
    }
    if (!is_rollout_file(entry)) {
      continue;
    }
    std::error_code time_ec;
    const auto mtime = entry.last_write_time(time_ec);
    if (time_ec) {
      continue;
    }
    // On equal times the file met first stays.
    if (!newest.found || mtime > newest.mtime) {
      newest = Newest{entry.path(), mtime, true};
    }
  }
}

}  // namespace

std::optional<LimitsReading> limit_windows(const Json& rate_limits, std::int64_t as_of_ms,
                                           std::int64_t now_ms) {
  if (!rate_limits.is_object()) {
    return std::nullopt;
  }
  LimitsReading reading;
  // Only these two keys are read, each with the label used when its length in minutes is missing
  // or unusable.
  for (const auto& [key, default_label] : {std::pair{"primary", "5h"}, std::pair{"secondary", "Week"}}) {
    const Json* window = member(rate_limits, key);
    if (window == nullptr || !window->is_object()) {
      continue;
    }
    const Json* used = member(*window, "used_percent");
    // A window without a numeric used_percent is left out, whatever else it holds.
    if (used == nullptr || !used->is_number()) {
      continue;
    }
    LimitWindow out;
    out.label = window_label(*window, default_label);
    const auto reset = reset_time(*window, as_of_ms);
    if (reset && *reset <= now_ms) {
      // The window has reset since the reading was taken.
      out.used_pct = 0;
    } else {
      // Percentages are clamped to 0 to 100; an unknown reset, overflow included, leaves the
      // window as read.
      out.used_pct = std::clamp(used->get<double>(), 0.0, 100.0);
      out.resets_at = reset;
    }
    reading.windows.push_back(std::move(out));
  }
  // A reading with no usable window counts as none, so the caller moves on to an older line.
  if (reading.windows.empty()) {
    return std::nullopt;
  }
  if (const Json* plan = member(rate_limits, "plan_type"); plan != nullptr && plan->is_string()) {
    reading.plan = plan->get<std::string>();
  }
  reading.as_of = as_of_ms;
  return reading;
}

std::optional<LimitsReading> codex_rate_limits_in_file(const std::vector<std::string>& lines_newest_first,
                                                       std::int64_t now_ms) {
  for (const std::string& line : lines_newest_first) {
    // A plain text test skips lines that cannot hold a reading before any JSON is parsed.
    if (!contains_literal(line, R"("rate_limits")")) {
      continue;
    }
    const auto value = parse_json_line(line);
    if (!value || !value->is_object()) {
      continue;
    }
    const Json* payload = member(*value, "payload");
    const Json* limits =
        payload != nullptr && payload->is_object() ? member(*payload, "rate_limits") : nullptr;
    const auto at = line_timestamp(*value);
    // A line needs both payload.rate_limits and a timestamp; the first line, newest first, that
    // yields a reading wins.
    if (limits == nullptr || !at) {
      continue;
    }
    if (auto reading = limit_windows(*limits, *at, now_ms)) {
      return reading;
    }
  }
  return std::nullopt;
}

std::optional<LimitsReading> codex_limits_from_sessions(const std::vector<std::filesystem::path>& codex_homes,
                                                        std::int64_t now_ms) {
  Newest newest;
  // One Newest is shared across all homes, so the most recent file among them is chosen.
  for (const auto& home : codex_homes) {
    find_newest(home / "sessions", 1, newest);
  }
  if (!newest.found) {
    return std::nullopt;
  }
  return codex_rate_limits_in_file(tail_lines(newest.path), now_ms);
}

}  // namespace vigil
