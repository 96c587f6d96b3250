#pragma once
// A test's read of a keyring entry that one write made: the secret of its one item, as a sign-in's
// entry holds it.
#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/credentials.hpp"

namespace vigil::test {

// The secret of the entry's one item; none when it has none. An entry with a locked item is
// ErrorKind::locked, one with several items (or a locked one beside those read) ErrorKind::io: a
// test that expects either looks at CredentialStore::read itself.
inline Result<std::optional<std::string>> read_one(
    platform::CredentialStore& store, const std::string& service, const std::string& account,
    platform::UnlockPrompt prompt = platform::UnlockPrompt::never) {
  VIGIL_TRY_ASSIGN(const platform::KeyringItems items, store.read(service, account, prompt));
  if (items.locked > 0 && items.secrets.empty()) return fail(ErrorKind::locked, "a locked item");
  if (items.secrets.size() + items.locked > 1) return fail(ErrorKind::io, "more than one item");
  if (items.secrets.empty()) return std::optional<std::string>();
  return std::optional<std::string>(items.secrets.front());
}

}  // namespace vigil::test
