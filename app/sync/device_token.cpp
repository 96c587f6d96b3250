#include "app/sync/device_token.hpp"

#include <algorithm>

namespace vigil::app {
namespace {

std::unexpected<Error> locked() {
  return fail(ErrorKind::locked, "the system keyring is locked");
}

}  // namespace

Result<DeviceToken> pick_device_token(const Settings& settings, const platform::KeyringItems& items) {
  const auto& secrets = items.secrets;
  if (const auto named = recorded_token_fingerprint(settings)) {
    const auto is_named = [&](const std::string& secret) { return token_fingerprint(secret) == *named; };
    const auto own = std::find_if(secrets.begin(), secrets.end(), is_named);
    if (own == secrets.end() && items.locked > 0) return locked();
    const bool others = items.locked > 0 || !std::all_of(secrets.begin(), secrets.end(), is_named);
    if (own == secrets.end()) return DeviceToken{std::nullopt, others};
    return DeviceToken{*own, others};
  }
  // A locked item may hold another token than the readable ones, and nothing tells which is the
  // sign-in's: none is taken, and none is called over, until every item can be read.
  if (items.locked > 0) return locked();
  if (secrets.empty()) return DeviceToken{};
  const bool one_token = std::all_of(secrets.begin(), secrets.end(),
                                     [&](const std::string& secret) { return secret == secrets.front(); });
  if (!one_token) return DeviceToken{};
  return DeviceToken{secrets.front(), false};
}

platform::KeepSecret keep_recorded_token(const Settings& settings) {
  auto named = recorded_token_fingerprint(settings);
  if (!named) return {};
  return [named = std::move(*named)](std::string_view secret) { return token_fingerprint(secret) == named; };
}

}  // namespace vigil::app
