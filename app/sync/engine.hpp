#pragma once
// The engine: the state the sync side, the commands and the shell share, each field under its own
// lock (or none where it is immutable or a channel). Setup builds it whole and shares it by
// reference count; the operations on it are the small functions below and in the headers beside.
//
// Lock order: the status lock before the settings lock; the settings lock before the client lock;
// the session slot's lock before the session's own. No operation takes two in the opposite order,
// and none holds one across a wait, a save or a publication.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/client.hpp"
#include "app/sync/collector_thread.hpp"
#include "app/sync/guarded.hpp"
#include "app/sync/loop_channel.hpp"
#include "app/sync/settings.hpp"
#include "app/sync/sign_in_cancel.hpp"
#include "app/sync/sign_in_gate.hpp"
#include "app/sync/sign_in_session.hpp"
#include "app/sync/sync_status.hpp"
#include "base/result.hpp"
#include "collector/reader.hpp"

namespace vigil {
class Collector;
struct CollectorStatus;
struct ToolTotals;
}  // namespace vigil

namespace vigil::platform {
class CredentialStore;
enum class UnlockPrompt;
}  // namespace vigil::platform

namespace vigil::app {

struct Engine;

// What the engine needs of the desktop application; setup supplies it.
struct AppHandle {
  // Rebuilds the status snapshot and shows it in the tray and the window. Callable from any
  // thread, with no engine lock held.
  std::function<void(Engine&)> publish_state;
  // Whether start at login is registered; false when that cannot be told.
  std::function<bool()> autostart_enabled;
  // Shows and focuses the main window (handed to the main thread).
  std::function<void()> show_main_window;
  // Appends one line (without its time) to the program's log; callable from any thread. Empty:
  // nothing is logged.
  std::function<void(std::string_view)> log_line;
};

struct EngineParts {
  std::filesystem::path data_dir;
  AppHandle app;
  CollectorSender collector;
  LoopSender loop;
  std::shared_ptr<platform::CredentialStore> credentials;
  Settings settings;
  std::optional<std::string> token;  // the sign-in token read at start
  api::ApiClient api;
  // Why the start couldn't read the token of the device the settings name (the keyring locked, out of
  // reach); none when it read one, or found no entry.
  std::optional<Error> token_unread;
};

struct Engine {
  explicit Engine(EngineParts parts);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const std::filesystem::path data_dir;
  const AppHandle app;
  const CollectorSender collector;  // no lock: sending never waits
  const LoopSender loop;            // no lock: sending never waits
  const std::shared_ptr<platform::CredentialStore> credentials;
  // EngineParts::token_unread: while the settings still name that device without a sign-in, the window
  // says why it is signed out (build_status_snapshot).
  const std::optional<Error> sign_in_unread;

  SettingsStore settings;  // the settings lock
  // The current sign-in; null while signed out. Swapped whole by replace_session only.
  Guarded<std::shared_ptr<SignInSession>> session;
  Guarded<api::ApiClient> api;  // replaced whole after a sign-in
  Guarded<SyncStatus> status;   // last_sync_at starts as the settings'
  SignInCancels login_cancel;   // the cancel handles of the sign-ins in progress
  SignInGate sign_in_gate;      // one sign-in commit, sign-out or profile write at a time
};

// A copy of the service client, taken under its lock: requests made with it are unaffected by a
// later replacement.
api::ApiClient client_snapshot(Engine& engine);

// The current sign-in, or null.
std::shared_ptr<SignInSession> current_session(Engine& engine);
// The current sign-in, or the error "You're signed out.".
Result<std::shared_ptr<SignInSession>> signed_in_session(Engine& engine);
// Whether `session` is still this device's sign-in.
bool is_current(Engine& engine, const SignInSession& session);
// Whether the store may still hold what another sign-in left in it: the settings' record of the
// last reset (store_reset_for) is not for `session`'s token. Asked where texts are about to go out
// with that token, so no other place needs to keep it true. (A start asks
// start_needs_store_reset in settings.hpp, with the keyring's token.)
bool store_not_reset_for(Engine& engine, const SignInSession& session);
// Makes `next` (null: none) the current sign-in under the slot's lock, then, with the lock
// released, ends the one it replaced: from the swap on that one is no longer current, and once
// ended nothing it holds can be reached or changed.
void replace_session(Engine& engine, std::shared_ptr<SignInSession> next);

// Writes the whole settings record to settings.json while holding the settings lock; a failed
// write is dropped. While a sign-out is unrecorded (SettingsStore::unrecorded_sign_out), a write
// that succeeds records it. Then the keyring entries the record lists as still to go are tried
// again (remove_listed_keyring_entries, never asking the user to unlock the keyring: saves come
// with every pass and setting), the signed-out device's among them while its sign-out is
// unrecorded. A sign-out recorded here, or an entry that went, publishes the state. Must not be
// called with the settings lock held, nor with the gate held by the caller where that retry is
// wanted.
void save_settings(Engine& engine);

// Removes the keyring entries that Settings::keyring_entries_to_remove lists, unless the sign-in
// gate is held (a sign-in inside it may be writing one of them for itself, as the service may hand
// a device id out again; its commit removes that device's other items itself). Of the device the
// record names, only the items that don't hold its sign-in's token go (device_token.hpp); a record
// that names no token can't tell them apart, and that device only leaves the list. An entry that
// goes leaves the list, and records the unrecorded sign-out of its device (SettingsStore::entry_removal); the
// record is then saved, so that the list on disk shrinks too. One the keyring keeps (a locked one among them)
// stays listed, with the keyring's reason for the window's notice. With `prompt` allowed, the keyring may ask
// the user once to unlock an entry: after a removal refused as locked (or cut short by a quit), the others
// are tried without. Answers whether anything the window shows changed; publishes nothing. Runs at each save
// (save_settings) and at the quit without a prompt, and at the start (start_engine), where the run's one
// prompt may come. Must not be called with the settings lock held.
bool remove_listed_keyring_entries(Engine& engine, platform::UnlockPrompt prompt);

// As the program ends: an unrecorded sign-out is tried once more, as at a save (save_settings);
// otherwise only the keyring entries still listed for removal are (remove_listed_keyring_entries),
// which writes settings.json only when one went.
void record_sign_out_before_quit(Engine& engine);

// Forgets the sign-in on this device: ends its session (with it the policy, personal accounts,
// retry queue and running pass), the device id (and its keyring entry), account and consent, the
// status's error and retry time; content capture off on the collector thread (not awaited); then
// publishes the state. Never fails: nothing more is sent for that sign-in from here on. An entry the
// keyring won't remove is listed in Settings::keyring_entries_to_remove, which the save here keeps
// on disk, and goes at a later save, the quit or a start once the keyring lets it. When neither the
// keyring removes the entry nor settings.json takes the record, nothing on disk says so and the
// next start would be signed in again: the sign-out stays unrecorded, which the status snapshot
// shows, until a later save or the quit records it (save_settings).
void local_sign_out(Engine& engine);

// Replaces the status's tool list from the collector's tool statuses and the per-tool totals (a
// tool without totals shows zeros). Publishes nothing.
void record_progress(Engine& engine, const CollectorStatus& status, const std::vector<ToolTotals>& totals);

// Opens collector.sqlite in `data_dir` with freshly discovered tool roots, waiting on `waiting`
// while another program holds it (open_store). The error's text says why, naming the folder or
// the store (data_folder.hpp); ErrorKind::store_busy when another program held the store.
Result<Collector> open_collector(const std::filesystem::path& data_dir, std::uint32_t lookback_days,
                                 bool capture_content, const MonotonicClock& waiting = steady_now);

// A file-watcher notification. Only changes wake the sync loop.
enum class WatchEvent { access, change, error };
void on_watch_event(const LoopSender& loop, WatchEvent event);

}  // namespace vigil::app
