#pragma once
// The UI state: everything the window and the tray show, built fresh from the engine whenever
// it is asked for (get_state, and every publication). Its JSON text is the contract with the web
// UI: 23 keys, always all of them, in a fixed order.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/sync/settings.hpp"
#include "app/sync/sync_status.hpp"
#include "base/json.hpp"
#include "base/time.hpp"

namespace vigil::app {

struct Engine;

struct StatusSnapshot {
  std::string phase;  // logged_out, needs_consent, paused, syncing, idle, attention or offline
  std::string status_line;
  std::optional<Account> account;
  std::shared_ptr<const Json> content_capture;
  std::optional<std::uint64_t> last_sync_at;
  std::optional<std::uint64_t> next_retry_at;
  std::optional<std::string> error;
  std::uint64_t backfill_done = 0;
  std::uint64_t backfill_total = 0;
  std::vector<ToolSyncState> tools;
  std::string theme;
  bool paused = false;
  bool autostart = false;
  std::string dashboard_url;
  std::string ingest_url;
  bool dev = false;
  bool demo = false;
  std::string version;
  std::string os = "linux";
  std::optional<std::string> initial_screen;
  bool auto_update = true;
  std::optional<UpdateInfo> update;  // notes already blank-checked
  std::optional<std::uint8_t> update_progress;
};

// Milliseconds since 1970 of `now`; 0 before 1970.
std::uint64_t now_ms(SysTime now = system_now());

// 1234567 -> "1,234,567".
std::string format_count(std::uint64_t n);

// The idle phase's status line: the fallback without a last sync, else "Synced just now",
// "Synced {} min ago", "Synced {} h ago" or "Synced {} days ago" by the whole age (a last sync in
// the future counts as now).
std::string idle_status_line(std::optional<std::uint64_t> last_sync_at, const std::string& fallback,
                             std::uint64_t now_ms);

// What the window says while a sign-out is unrecorded (engine.hpp, local_sign_out): that the
// sign-out couldn't be saved, whom the next start would sign in (the signed-out account, or the one
// whose failed sign-in's token the entry holds: UnrecordedSignOut::entry_account), why, and what to
// do.
std::string unrecorded_sign_out_text(const UnrecordedSignOut& sign_out);

// What the window says while the keyring keeps an entry whose token is over (Settings::
// keyring_entries_to_remove, SettingsStore::entry_kept_error): that other programs can read it, why
// the keyring kept it (locked, or the keyring's reason), what to do, and when Vigil tries again.
std::string kept_entry_text(const Error& keyring_error);

// What the window says while signed out because the start couldn't read the token of the device the
// record names (Engine::sign_in_unread): locked, or the keyring's reason, and what to do.
std::string unread_sign_in_text(const Error& keyring_error);

// The snapshot's error is the unrecorded sign-out's text while there is one. Else, in the phases that
// show the error as a notice of their own (logged_out, paused, idle, syncing), Vigil's notices alone:
// signed out while the record names a device whose token the start couldn't read, that; else while
// the keyring keeps an entry it refused to remove in this run, the kept entry's text; else none (in
// idle and syncing the status has no error, and the one paused holds is the last sync's, from before
// the pause). In the others (offline, attention, needs_consent) the status's error, as it is about the
// current sign-in's sync, and the notices come back once they are over. Takes the engine's locks in
// turn (settings; then status with the token inside it) and asks the application whether start at
// login is on. Never fails.
StatusSnapshot build_status_snapshot(Engine& engine, SysTime now = system_now());

// The compact JSON text; the answer of get_state and the payload of the "state" event.
std::string serialize_status_snapshot(const StatusSnapshot& snapshot);

}  // namespace vigil::app
