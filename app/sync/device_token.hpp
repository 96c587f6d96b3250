#pragma once
// Which of the keyring's items of the device settings.json names is that sign-in's own. The keyring
// may hold several items of a device: a sign-in writes to the default collection, and an earlier
// sign-in handed the same device id (the service hands ids out again) may have left its item in
// another collection, one that was locked when the item was to go. Only the item whose token the
// record names (recorded_token_fingerprint) is the sign-in's; whatever else is there is over, and
// goes as a sign-out's entry does (listed in keyring_entries_to_remove until the keyring lets it go).
#include <optional>
#include <string>

#include "app/sync/settings.hpp"
#include "base/result.hpp"
#include "platform/credentials.hpp"

namespace vigil::app {

struct DeviceToken {
  std::optional<std::string> token;  // the sign-in's; none: signed out
  bool stale = false;                // other items of the device are there, whose tokens are over
};

// The sign-in's token among `items`, what the keyring holds for the device `settings` names:
//  - a record that names its token: the item that holds it, the others stale (a locked one among
//    them); with none that holds it, no token, and every item stale. While an item stays locked that
//    may hold it, though, the token is ErrorKind::locked, never none.
//  - a record that names none (an older version's): the token the items hold, as one item's was
//    read before; items that hold different tokens can't be told apart, and give none, with none
//    called stale (the device's next sign-in replaces and removes them). While any item stays
//    locked, whatever the others hold: ErrorKind::locked.
Result<DeviceToken> pick_device_token(const Settings& settings, const platform::KeyringItems& items);

// The device's items to keep in a removal of the other ones: those that hold the token the record
// names; none (nothing can be told apart) for a record that names no token.
platform::KeepSecret keep_recorded_token(const Settings& settings);

}  // namespace vigil::app
