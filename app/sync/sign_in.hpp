#pragma once
// Signing this device in through the browser: PKCE, the authorize page in the default browser, the
// loopback listener's wait for the code (bounded, and cancellable through the engine's cancel
// slot from the moment the sign-in starts), then the token exchange and the commit: keyring,
// settings and client, store reset, settings.json, token, publication and a "start" pass.
// Includes Asio: for the .cpp files of tasks only.
//
// The commit runs through the engine's sign-in gate, so two sign-ins never mix their device id,
// account, client and token. A sign-in over an earlier one ends that one first (its token, its
// running pass, its account's policy, personal accounts and retry queue) and removes its device's
// keyring entry. A crash at any instant, or a keyring that misbehaves, leaves a disk that sends no
// text with the wrong token: settings.json records which token the store was last reset for, and
// a start or a pass with any other token resets the store first (store_reset_for). A save of
// settings.json that fails fails the sign-in and puts the keyring entry of a device that the
// settings name back as it was (left alone when the sign-in couldn't read it first), so the earlier
// sign-in goes on with its token; the entry of a device they don't name is nobody's and goes,
// whatever it held (a sign-out's that couldn't be recorded among them). A save that succeeds
// records an unrecorded sign-out (engine.hpp), and that device's entry goes too when the new
// sign-in's device is another; the record it saves lists the entries it ends (the earlier
// device's, the signed-out one's) in Settings::keyring_entries_to_remove, and names the new token
// (Settings::device_token_fingerprint), the one item of the device a start takes. A new device that
// is listed stays so: its other items (in another collection than the one the write went to) go
// after the save, all but the new token's, and only once none is left does it leave the list. Any
// of these removals that the keyring refuses (a failed sign-in's, once the keyring has
// taken its token) leaves the device listed, with the keyring's reason for the window's notice,
// until a later save, the quit or a start removes it (remove_listed_keyring_entries in engine.hpp); a
// failed sign-in's token left so in the entry of a device whose sign-out is unrecorded is named in
// that sign-out's notice, with its account (or, when the keyring's answer to the write was lost, as a
// token the entry may hold). A device id that Vigil can't keep, one the keyring couldn't read as
// itself or that isn't text at all (api::read_token_answer), fails the sign-in before anything is
// written, with a sentence that says so. The keyring may ask the user to unlock it for the write
// (the user has just signed in); no other call here asks. A quit ends the wait on that prompt, and
// the sign-in with it (ErrorKind::cancelled), as a write the keyring refused.
// A store reset that fails (one not yet past a power loss included) does not stop the sign-in; its
// session then sends no text until a later reset (the sync pass tries again before each round, and
// so does every start) has succeeded.
#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace vigil::app {

struct Engine;

inline constexpr std::chrono::seconds kSignInWait{300};
inline constexpr std::size_t kMaxDeviceNameChars = 200;
// How long the browser opener may take to say that it could not open the address (no browser
// registered, for one); one still busy after it has found something to open it with.
inline constexpr std::chrono::milliseconds kBrowserVerdictWindow{3000};

struct SignInDeps {
  // Opens the address in the default browser; an error when that failed (in the program:
  // platform::open_url_and_wait with kBrowserVerdictWindow, on the blocking pool).
  std::function<asio::awaitable<Status>(std::string url)> open_browser;
  // This computer's name (platform::host_name in the program).
  std::function<std::optional<std::string>()> host_name;
  // The operating system's name and version (platform::os_pretty_name in the program).
  std::function<std::optional<std::string>()> os_version;
  std::chrono::seconds wait = kSignInWait;
};

// The host name when it is valid, non-empty UTF-8, else "This computer"; at most 200 characters.
std::string device_name(const std::optional<std::string>& host);

// The whole sign-in. Success once the device is signed in; otherwise the text for the user
// ("cancelled" when it was called off through the cancel slot or a newer sign-in).
// Run it on a strand (or a one-threaded run time): the cancel slot posts to its executor.
asio::awaitable<Status> sign_in(Engine& engine, SignInDeps deps);

}  // namespace vigil::app
