#pragma once
// The git enrichment that ends every scan: attaches each recently active session's repository
// (remote, name, branch), the commits its user made while it ran with the lines an assistant wrote
// in them, and the repository's git identity as an account of the session's tool.
#include <SQLiteCpp/Database.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "base/result.hpp"
#include "base/time.hpp"
#include "collector/reader.hpp"

namespace vigil {

// Handles the sessions whose activity moved on since they were last checked, most recent first,
// inside the caller's open transaction. Gives true when every candidate was handled, false when
// it stopped at `deadline`, or the first store error. The deadline is tested on `monotonic`
// before each session and before each git command; a session it cuts short is not marked checked,
// so the next pass handles it again, whole. `git` is nothing when no git program was found; `now`
// gives the wall clock for the re-check throttle.
Result<bool> git_pass(SQLite::Database& conn, const std::optional<std::filesystem::path>& git,
                      SteadyTime deadline, const Clock& now = system_now,
                      const MonotonicClock& monotonic = steady_now);

// `last_activity_at` plus the 15 minutes a commit may trail its session, as RFC 3339 with a
// numeric zero offset; the text unchanged when it does not parse.
std::string commit_window_end(const std::string& last_activity_at);

}  // namespace vigil
