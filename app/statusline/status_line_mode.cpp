#include "app/statusline/status_line_mode.hpp"

#include "base/json_parse.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "app/local/claude_hook_files.hpp"
#include "base/json.hpp"

namespace vigil::app::statusline {
namespace {

// Claude Code gives reset times in seconds or in milliseconds; no time in milliseconds since
// 1973 is below this, and no time in seconds before the year 5138 reaches it.
constexpr std::int64_t kMillisecondsFrom = 100'000'000'000;
constexpr std::string_view kSeparator = " \u00B7 ";

// The member `key` of `parent`; none when the parent is missing or is not an object.
const Json* member(const Json* parent, const char* key) {
  if (parent == nullptr || !parent->is_object()) return nullptr;
  const auto it = parent->find(key);
  return it == parent->end() ? nullptr : &*it;
}

// Toward zero into the 64-bit range; values beyond it give its nearest end.
std::int64_t saturating_cut(double value) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (std::isnan(value)) return 0;
  if (value >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (value < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::int64_t seconds_to_ms(std::int64_t seconds) {
  std::int64_t ms = 0;
  if (__builtin_mul_overflow(seconds, 1000, &ms)) {
    return seconds < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return ms;
}

std::optional<std::int64_t> reset_time_ms(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number()) {
    const std::int64_t t = saturating_cut(value->get<double>());
    return t < kMillisecondsFrom ? seconds_to_ms(t) : t;
  }
  if (value->is_string()) {
    const auto t = parse_rfc3339(value->get_ref<const std::string&>());
    if (!t) return std::nullopt;
    return to_unix_ms(*t);
  }
  return std::nullopt;
}

std::optional<LimitWindow> read_window(const Json* window) {
  const Json* used = member(window, "used_percentage");
  if (used == nullptr || !used->is_number()) return std::nullopt;
  return LimitWindow{std::clamp(used->get<double>(), 0.0, 100.0), reset_time_ms(member(window, "resets_at"))};
}

Json window_json(const LimitWindow& w) {
  Json out = Json::object();
  out["used_percentage"] = w.used_percentage;
  out["resets_at"] = w.resets_at ? Json(*w.resets_at) : Json(nullptr);
  return out;
}

std::string percent_part(std::string_view label, const LimitWindow& w) {
  // Halves away from zero: 42.5 shows as 43.
  return std::string(label) + " " + std::to_string(std::lround(w.used_percentage)) + "%";
}

}  // namespace

StatusReading read_status(std::string_view input) {
  StatusReading out;
  const auto parsed = parse_json(input);
  if (!parsed || !parsed->is_object()) return out;
  const Json& root = *parsed;
  out.is_object = true;
  const Json* limits = member(&root, "rate_limits");
  out.five_hour = read_window(member(limits, "five_hour"));
  out.seven_day = read_window(member(limits, "seven_day"));
  if (const Json* name = member(member(&root, "model"), "display_name");
      name != nullptr && name->is_string()) {
    out.model = name->get<std::string>();
  }
  return out;
}

std::string rate_limits_json(const StatusReading& reading, std::int64_t at_ms) {
  Json out = Json::object();
  if (reading.five_hour) out["five_hour"] = window_json(*reading.five_hour);
  if (reading.seven_day) out["seven_day"] = window_json(*reading.seven_day);
  if (reading.model) out["model"] = *reading.model;
  out["at"] = at_ms;
  return out.dump();
}

std::string own_status_line(const StatusReading& reading) {
  std::vector<std::string> parts;
  if (reading.model) parts.push_back(*reading.model);  // an empty name still takes its place
  if (reading.five_hour) parts.push_back(percent_part("5h", *reading.five_hour));
  if (reading.seven_day) parts.push_back(percent_part("week", *reading.seven_day));
  std::string line;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) line += kSeparator;
    line += parts[i];
  }
  return line;
}

std::optional<std::filesystem::path> rate_limits_path(const std::filesystem::path& hook_file) {
  if (!hook_file.has_relative_path()) return std::nullopt;
  return hook_file.parent_path() / local::kRateLimitsFileName;
}

std::string run_status_line(std::string_view input, const std::optional<std::filesystem::path>& hook_file,
                            const ModeServices& services) {
  const std::int64_t at = to_unix_ms(services.clock());
  const StatusReading reading = read_status(input);
  if (!hook_file) return own_status_line(reading);

  if (reading.is_object) {
    if (const auto target = rate_limits_path(*hook_file); target && services.may_write(*target)) {
      // A reading that cannot be stored is no reason to leave the status line empty.
      (void)local::write_rate_limits(*target, rate_limits_json(reading, at));
    }
  }
  const auto text = services.read_hook ? services.read_hook(*hook_file) : local::read_own_file(*hook_file);
  if (const auto previous = text ? local::hook_backup_entry(*text) : std::nullopt;
      previous && previous->is_object()) {
    if (const auto command = previous->find("command"); command != previous->end() && command->is_string()) {
      // The user's own line, even when it printed nothing: Vigil's line is not mixed in.
      return services.run_command(command->get<std::string>(), input).value_or(std::string());
    }
  }
  return own_status_line(reading);
}

}  // namespace vigil::app::statusline
