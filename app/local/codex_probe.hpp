#pragma once
// Codex's rate limits read live from Codex itself. Its app server is started as a child of its own
// (own process group, pipes for standard input and output, standard error discarded), sent three
// JSON-RPC lines ("initialize", "initialized", "account/rateLimits/read"), given a bounded wait for
// the answer to request 2, and ended with its whole group; the answer's `rateLimits` become a
// LimitsReading. The probe never fails: every failure gives none.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "collector/insights/codex_limits.hpp"

namespace vigil::app::local {

// The folders a PATH value names, in order, keeping only absolute ones: an empty entry (the current
// folder) or a relative one would let whatever folder Vigil was started in supply "codex".
std::vector<std::filesystem::path> absolute_path_entries(const std::optional<std::string>& path_variable);

// The "codex" of the first folder of `path_variable` (absolute entries only) that holds an
// executable file of that name, links followed; a folder named "codex" does not count.
std::optional<std::filesystem::path> find_codex_executable(const std::optional<std::string>& path_variable);

// The child's PATH: the program's own folder first, so that the interpreter installed beside it
// (npm's "codex" is a Node script) wins, then the absolute entries of Vigil's own PATH, then
// "/usr/local/bin".
std::string codex_child_path(const std::filesystem::path& executable,
                             const std::optional<std::string>& path_variable);

// The three lines written to the app server, each compact JSON followed by a line feed.
std::vector<std::string> codex_probe_lines();

// The window `name` ("primary" or "secondary") of an app server's `rateLimits`, its members
// accepted under the app server's names or the session files' ("usedPercent" or "used_percent",
// "windowDurationMins" or "window_minutes", "resetsAt" or "resets_at"): null, or
// {"used_percent", "window_minutes", "resets_at"} with null for what is missing.
Json normalize_rate_window(const Json& rate_limits, std::string_view name);

// The reading of an app server's `rateLimits` object, taken at `now_ms`: its windows normalised
// and read as the session files' are (limit_windows).
std::optional<LimitsReading> app_server_limits(const Json& rate_limits, std::int64_t now_ms);

struct CodexProbeOptions {
  std::optional<std::string> path_variable;       // Vigil's PATH, for the child's
  std::chrono::milliseconds answer_wait{10'000};  // per attempt, from the end of the writes
};

// Runs `executable` as "app-server --stdio" and, when that gives no answer with a `result` holding
// `rateLimits`, as "app-server". The reading's time is `now_ms`, the caller's time before the
// search. Blocks the calling thread; every child it started has been killed and reaped when it
// returns.
std::optional<LimitsReading> probe_codex_limits(std::int64_t now_ms, const std::filesystem::path& executable,
                                                const CodexProbeOptions& options = {});

// The search and the probe with this process's PATH; none without a "codex" to run.
std::optional<LimitsReading> probe_installed_codex(std::int64_t now_ms);

}  // namespace vigil::app::local
