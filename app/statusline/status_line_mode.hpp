#pragma once
// Claude Code's status-line command: Vigil started as
//   vigil --claude-statusline <path of claude-statusline.json>
// with Claude Code's status JSON on standard input. One run records the rate limits of that JSON
// in claude-rate-limits.json beside the given file (for the usage-limits view) and produces the
// status line: the output of the user's previous status-line command when the hook keeps one in a
// file that no other user could have written or put in the way (local::read_own_file), else a
// short line of Vigil's own. Nothing of the desktop application starts, nothing is ever
// reported as an error, and the process always ends with code 0.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.hpp"

namespace vigil::app::statusline {

// Standard input is read up to this many bytes; the rest stays unread.
inline constexpr std::size_t kMaxInput = 1024 * 1024;

struct LimitWindow {
  double used_percentage = 0;             // clamped to 0..100
  std::optional<std::int64_t> resets_at;  // ms since the Unix epoch
};

// What the mode takes from Claude Code's status JSON; everything else is ignored.
struct StatusReading {
  bool is_object = false;  // the input was one JSON object
  std::optional<LimitWindow> five_hour;
  std::optional<LimitWindow> seven_day;
  std::optional<std::string> model;  // model.display_name
};

// Reads the status JSON. Input that is not exactly one JSON value reads as null: nothing present.
StatusReading read_status(std::string_view input);

// The text of claude-rate-limits.json: compact, keys five_hour, seven_day, model (each only
// when present) and at.
std::string rate_limits_json(const StatusReading& reading, std::int64_t at_ms);

// "<model> · 5h 12% · week 40%", each part only when present; empty when none is.
std::string own_status_line(const StatusReading& reading);

// Where claude-rate-limits.json goes: beside `hook_file`. None for a path without a parent (a
// root, or empty); a bare file name has the current folder.
std::optional<std::filesystem::path> rate_limits_path(const std::filesystem::path& hook_file);

// Runs the user's previous status-line command with `input` on its standard input; answers
// what it printed, or none when it could not start or did not finish its output in time.
using CommandRunner =
    std::function<std::optional<std::string>(const std::string& command, std::string_view input)>;

// Whether the run may write the file at `path`. A run whose places stop the desktop's start
// (platform/run_places.hpp: through another user's link in a shared folder, a data folder another
// user has a hand in, root in another user's home) writes nothing.
using WriteCheck = std::function<bool(const std::filesystem::path& path)>;

// The text of the hook file at `path` when no other user could have written it or put it in the
// way (local::read_own_file); none otherwise.
using HookRead = std::function<std::optional<std::string>(const std::filesystem::path& path)>;

struct ModeServices {
  CommandRunner run_command;
  Clock clock = system_now;
  WriteCheck may_write = [](const std::filesystem::path&) { return true; };
  HookRead read_hook = {};  // empty: local::read_own_file
};

// One run of the mode: `input` is what standard input held (at most kMaxInput bytes), `hook_file`
// the argument after the flag. Writes the reading (when `may_write` lets it) and answers the bytes
// to print.
std::string run_status_line(std::string_view input, const std::optional<std::filesystem::path>& hook_file,
                            const ModeServices& services);

}  // namespace vigil::app::statusline
