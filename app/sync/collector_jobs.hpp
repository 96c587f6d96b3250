#pragma once
// The collector-thread jobs that change or read collector state for the rest of the application,
// awaited from a task. Includes Asio: for task bodies' .cpp files only.
#include <asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace vigil::app {

struct Engine;
class SignInSession;

// Clears every sent mark, the recorded batches and the per-file read state and stores a new
// `installed_at` (after a sign-in with `token`), so everything is uploaded again for the new
// sign-in (reset_store, serving the token's fingerprint).
asio::awaitable<Status> reset_store_job(Engine& engine, const std::string& token);

// The reset again, for a sign-in whose own reset has not succeeded yet (its texts wait until it
// has): run on the collector thread only while `session` is still the device's sign-in; once it
// succeeded, the settings record the store as reset for the device and the session's token
// (record_store_reset, no `last_sync_at`) and are saved, and the session's texts may go. A failure
// changes nothing, for the next try; one whose clearing was done and whose checkpoint alone failed
// only checkpoints at the next.
asio::awaitable<void> retry_store_reset(Engine& engine, std::shared_ptr<SignInSession> session);

// Switches the collector's capture of conversation text; it applies from the next scan on.
asio::awaitable<Status> capture_flag_job(Engine& engine, bool capture);

// The folders the sync loop's file watcher watches: each Claude Code home's projects folder,
// each Codex home's existing sessions and archived_sessions folders, then the other tools' data
// roots (Cursor, Windsurf and Kiro left out).
asio::awaitable<Result<std::vector<std::filesystem::path>>> watch_dirs_job(Engine& engine);

// Puts a content-capture policy that came for `session` into effect: the collector's capture
// flag from the policy's boolean `enabled` (anything else is off), then the session's policy (a
// policy that turns capture off also empties its retry queue), then a publication. Once that
// sign-in is over (signed out, or signed in again) nothing changes and the error is "You're signed
// out."; when the collector thread gives no answer nothing changes and the error is
// kCollectorCrashed.
asio::awaitable<Status> apply_content_capture(Engine& engine, Json policy,
                                              std::shared_ptr<SignInSession> session);

}  // namespace vigil::app
