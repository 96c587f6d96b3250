#pragma once
// The one persisted record of the desktop application, kept in "settings.json" in the
// application data directory. Reading is tolerant as a whole (any problem gives the defaults,
// never a mix); writing replaces the file atomically and durably.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/context/app_config.hpp"
#include "app/sync/guarded.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/folders.hpp"

namespace vigil::app {

struct Account {
  std::string email;
  std::optional<std::string> name;
  std::string workspace_id;
  std::string workspace_name;
  friend bool operator==(const Account&, const Account&) = default;
};

struct Settings {
  std::optional<std::string> device_id;
  std::optional<Account> account;
  std::string dashboard_url{context::kDefaultDashboardUrl};
  std::string ingest_url{context::kDefaultIngestUrl};
  bool paused = false;
  bool consent_given = false;
  std::string theme = "system";
  bool autostart_initialized = false;
  std::uint32_t lookback_days = 90;
  std::optional<std::int64_t> last_sync_at;  // ms since the Unix epoch
  bool auto_update = true;
  std::optional<std::string> sent_device;
  // The token the store was last reset for, as token_fingerprint gives it. Beside `sent_device`, and
  // after it in the file: a version that doesn't know it skips it.
  std::optional<std::string> sent_token_fingerprint;
  // The devices whose keyring entries hold a token that is over (a sign-out's, an earlier sign-in's,
  // a failed sign-in's) and that the keyring has not let Vigil remove yet: every item of each, but
  // for the device named in `device_id` the items that hold its sign-in's own token (by
  // recorded_token_fingerprint; a record that names none keeps them all). Only this record names
  // them: other data folders of the user's share the keyring's service, so what is in the keyring
  // says nothing of whose an entry is. After the members above: a version that doesn't know it skips
  // it (and drops it at its next write). Each is a name the keyring can hold
  // (platform::is_keyring_name), once, and there are at most kMaxKeyringEntriesToRemove of them
  // (list_entry_to_remove).
  std::vector<std::string> keyring_entries_to_remove;
  // The token the sign-in of `device_id` wrote to the keyring, as token_fingerprint gives it: the
  // one of the keyring's items of that device that is this record's sign-in, where the keyring holds
  // several. Written with the device, in the same record. Last in the file: a version that doesn't
  // know it skips it, and drops it at its next write (a sign-in of such a version writes none).
  std::optional<std::string> device_token_fingerprint;
  friend bool operator==(const Settings&, const Settings&) = default;
};

// Names a sign-in token without giving it back: lowercase hexadecimal SHA-256 of the token under a
// prefix of Vigil's own. Tokens are long random strings, so the name can't be turned back into one.
std::string token_fingerprint(std::string_view token);

// The record of the last store reset: the device id and the token it was done for. The store's
// unsent rows and captured texts belong to that token's sign-in alone, so they may leave only with
// that token: whoever holds a token checks it against this record where it is about to be used (a
// start with the keyring's token, a pass with its sign-in's), and resets the store first when the
// two differ. No ordering of the writes of a sign-in, of a keyring that misbehaves, or of a crash
// between them is needed for that to hold. A record without a token (one written before tokens
// were named, or by a reset while the keyring couldn't be read) names none, so it is never taken for
// any token's.
bool store_reset_for(const Settings& settings, std::string_view token);
// Whether a start must reset the store before anything is sent: a device is signed in, and the
// record is not for `keyring_token` (the token the keyring holds for that device); without one
// (none in the keyring, or it couldn't be read) nothing will be sent, and the reset is due only for
// a device the record doesn't name. (A sign-in that is running asks store_not_reset_for in
// engine.hpp, with its own token.)
bool start_needs_store_reset(const Settings& settings, const std::optional<std::string>& keyring_token);
// A new sign-in's device, and the token it wrote to the device's keyring entry: its store reset is
// due until record_store_reset. The device stays in keyring_entries_to_remove where it is listed:
// other items of it may still be in the keyring (in another collection), and only their removal
// takes it off the list.
void record_sign_in_device(Settings& settings, std::string device_id, std::string_view token);
// The fingerprint (token_fingerprint) of the token that the sign-in of the device the record names
// wrote to the keyring: device_token_fingerprint; for a record written before that was kept, the
// store reset's, when that reset was for the record's device (the token a start read then, or the
// sign-in's own). None for a record that names no device, or no such token.
std::optional<std::string> recorded_token_fingerprint(const Settings& settings);
// The most devices keyring_entries_to_remove holds. Each stands for a sign-in that ended while the
// keyring refused to let its entry go, so a real list holds a few; the bound keeps the record within
// what a start reads (kSettingsMaxBytes) whatever the file held.
inline constexpr std::size_t kMaxKeyringEntriesToRemove = 64;
// Adds `device` to keyring_entries_to_remove, unless it is there already, or it is not a name the
// keyring can hold (no entry of Vigil's has it). The record's own device may be listed: its items
// other than its sign-in's are to go. A full list drops its oldest device first: its entry only stays
// in the keyring as it is, and the newest token over is the one most likely still to be valid.
// Answers whether it was added.
bool list_entry_to_remove(Settings& settings, const std::string& device);
// The store was reset for the signed-in device and `token` (none: for no known token): nothing has
// been synced under it yet.
void record_store_reset(Settings& settings, const std::optional<std::string>& token);

inline constexpr std::string_view kSettingsFile = platform::kSettingsFileName;
// Where a settings.json the start can't use is kept before the defaults replace it: this name,
// then settings.json.bad.1, .2, … for the ones after it (app/sync/kept_file.hpp, which also says
// how many are kept).
inline constexpr std::string_view kSettingsKeptFile = "settings.json.bad";
// The record is a few hundred bytes; a settings.json larger than this (bytes) is not one, and is
// kept aside unread rather than read whole into memory.
inline constexpr std::uintmax_t kSettingsMaxBytes = 1024 * 1024;

Settings default_settings();

// The account as JSON, keys in record order, an absent name as null: the same object in
// settings.json and in the UI state.
Json account_json(const Account& account);

// The record in `text`, or none when the text is not exactly one valid record: a duplicate
// key, a wrong type, null where it is not allowed, a number out of range or with a fraction
// or exponent, a bad account, a device id that is no name the keyring can hold (its sign-in can't
// be read: a NUL in it would name another device's entry), anything after the value. Keys outside
// the record are skipped; missing keys take their defaults. The values as an array, in record
// order, are accepted too. A UTF-8 byte-order mark at the very start (what some editors save) is
// read as absent. In keyring_entries_to_remove (a list of texts), a device that is no name the
// keyring can hold is dropped, as is a repeat: Vigil never wrote an entry of that name, so there is
// nothing to remove and handing it to the keyring could only name another entry. Beyond
// kMaxKeyringEntriesToRemove, the first ones are dropped, as list_entry_to_remove drops them.
std::optional<Settings> parse_settings(std::string_view text);

// The file text: two-space indented JSON in record order, absent values as null, non-ASCII
// text as UTF-8, no line break after the closing brace.
std::string render_settings(const Settings& settings);

// settings.json in `dir` for the start; the defaults when it is missing or can't be used. Only a
// regular file is read, never waited on. A file that is there but that this user may not read (its
// owner or its mode: what a start as root leaves) is an error that names it and says how to take
// it back: the defaults would be saved over the user's record. A named pipe, socket or device in
// its place is an error that names it. So is a file the system can't read just now for a reason
// that says nothing of the file (descriptors or memory short, a lease another program holds, a
// network file system's server gone for a moment: platform/small_file.hpp), which is left as it is
// for the next start; an interrupted call is made again. One that can't be used otherwise
// (malformed, larger than kSettingsMaxBytes, or the disk fails to read it) is kept first beside it
// under a kept name of its own (settings.json.bad, or settings.json.bad.1, … when earlier ones are
// kept), readable by its owner alone (its bytes copied to a new file, or the file itself moved
// there when they can't or needn't be read; never written through a link, and over an earlier one
// only at the bound that app/sync/kept_file.hpp sets), and `log` gets one line that names where it
// went; when it can't be kept (a full disk, a folder at the last kept name), the start stops with
// an error that says so and names the file that failed, and nothing replaces the file.
Result<Settings> load_settings(const std::filesystem::path& dir,
                               const std::function<void(std::string_view)>& log = {});

// What settings.json in `dir` holds, with the defaults for a file that can't be read or used;
// changes nothing on disk.
Settings read_settings(const std::filesystem::path& dir);

// Writes settings.json in `dir` (creating the folder) with platform::replace_file: private to the
// user, written through a link at its name, durable, whole. A failure, which most callers drop,
// leaves settings.json as it was. A record whose text would be larger than kSettingsMaxBytes is not
// written (ErrorKind::invalid_input): a start would set it aside with the user's sign-in in it.
Status write_settings(const Settings& settings, const std::filesystem::path& dir);

// A sign-out that nothing on disk says yet: settings.json still names the device and the keyring
// still holds its entry, so a start would find that entry's sign-in and be signed in with it again.
struct UnrecordedSignOut {
  std::string device_id;
  std::string settings_error;  // why the last write of settings.json failed; empty before one did
  std::string keyring_error;   // why the keyring last kept the entry; empty before it did
  std::string account_email;   // the signed-out account's; empty when the record named none
  // Whether the record named the signed-out sign-in's token (recorded_token_fingerprint): a start then
  // signs in with that token alone, never another one the entry has come to hold meanwhile.
  bool token_named = false;
  // Another account whose token the entry holds in place of the signed-out one's: a sign-in that
  // failed since, handed the same device id, wrote its token there and could neither save its record
  // nor remove the entry again. None while the entry holds the signed-out account's token, and
  // always where the record named that token (token_named).
  std::optional<std::string> entry_account;
  // Whose token the entry holds can't be known: the keyring answered the write of entry_account's
  // sign-in with a failure that may have come after it stored the token (an answer lost on the way),
  // so the entry holds that token or the one it held before.
  bool entry_account_unknown = false;
};

// What a removal of a keyring entry changed in what the store holds.
struct EntryRemoval {
  bool sign_out_recorded = false;  // it recorded the unrecorded sign-out of that device
  bool unlisted = false;           // the device left keyring_entries_to_remove
};

// The in-memory record and its lock (the engine's settings lock). Changes are made inside
// `update`; `save` writes the whole record while holding the lock, so two saves never interleave
// and the file always holds a record that existed in memory.
//
// It also holds, under the same lock, the sign-out that settings.json does not say yet
// (take_device): the first write of the record that succeeds from then on records it, since the
// record in memory no longer names that sign-in's device (a device it names by then is a newer
// sign-in's), and so does the removal of that device's keyring entry (entry_removal). And why the
// keyring last kept each entry of keyring_entries_to_remove in this run (not kept on disk).
class SettingsStore {
 public:
  SettingsStore(std::filesystem::path dir, Settings initial);

  Settings snapshot() {
    return held_.with([](const Held& h) { return h.settings; });
  }
  template <class F>
  decltype(auto) update(F&& change) {
    return held_.with([&](Held& h) -> decltype(auto) { return std::forward<F>(change)(h.settings); });
  }
  // Writes the record; the write's error, which most callers drop, leaves the record in memory with
  // the change, and becomes the unrecorded sign-out's settings_error.
  Status save();
  // Makes the change and writes the changed record in one hold of the lock. When the write fails,
  // the record stays as it was, in memory as on disk, and the error says why: for the changes that
  // something else is written only after (the keyring's entry at a sign-in, the removal of the
  // entries the change lists in keyring_entries_to_remove).
  template <class F>
  Status commit(F&& change) {
    return held_.with([&](Held& held) -> Status {
      Settings next = held.settings;
      std::forward<F>(change)(next);
      if (auto written = write_settings(next, dir_); !written) {
        if (held.sign_out) held.sign_out->settings_error = written.error().message;
        return written;
      }
      held.settings = std::move(next);
      held.sign_out.reset();
      return {};
    });
  }

  // Takes the device id out of the record (none when it names no device): from here on its
  // sign-out is unrecorded, replacing an earlier one, until a write succeeds or entry_removal says
  // the entry has gone.
  std::optional<std::string> take_device();
  std::optional<UnrecordedSignOut> unrecorded_sign_out() {
    return held_.with([](const Held& h) { return h.sign_out; });
  }
  // What removing `device`'s keyring entry, whose token is over, answered (for the device the record
  // names: its items other than its sign-in's). Success records the unrecorded sign-out of that
  // device and takes the device out of keyring_entries_to_remove. A failure becomes that sign-out's
  // keyring_error, and lists the device there with the keyring's reason for entry_kept_error; the
  // record's next write that succeeds keeps it on disk.
  EntryRemoval entry_removal(const std::string& device, const Status& removed);
  // A sign-in of the account `email` that failed wrote its token to `device`'s entry (or may have,
  // when not `surely_written`: the keyring's answer to the write was a failure that may have come
  // after it stored the token), and the entry's removal failed: while that device's sign-out is
  // unrecorded, its entry_account says whose token a start would find there (none when it is the
  // signed-out account's own, or when the record named the signed-out token: a start takes no other),
  // and entry_account_unknown whether that can be known.
  // Answers whether that device's sign-out is unrecorded (and its notice may have changed).
  bool entry_holds_failed_sign_in(const std::string& device, const std::string& email, bool surely_written);
  // Why the keyring last refused to remove an entry the record lists in keyring_entries_to_remove,
  // of the ones it refused in this run (its kind says whether the keyring is locked); none when it
  // refused none of them (the list may then still hold entries not tried yet in this run).
  std::optional<Error> entry_kept_error() {
    return held_.with([](const Held& h) { return kept_error(h); });
  }

  const std::filesystem::path& dir() const { return dir_; }

 private:
  struct Held {
    Settings settings;
    std::optional<UnrecordedSignOut> sign_out;
    // Why the keyring refused the last removal of each entry it refused in this run; only those the
    // record still lists count (kept_error).
    std::vector<std::pair<std::string, Error>> refused;  // device, reason
  };
  static std::optional<Error> kept_error(const Held& held);

  std::filesystem::path dir_;
  Guarded<Held> held_;
};

}  // namespace vigil::app
