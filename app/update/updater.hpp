#pragma once
// The updater: the release manifest at the compiled-in endpoint, the package download and the
// package's check against the compiled-in public key. Coroutines on the caller's executor; the
// requests go through the service client's one HTTP client (https only, certificates checked).
#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/api/http_client.hpp"
#include "app/update/manifest.hpp"
#include "app/update/minisign.hpp"
#include "app/update/update_deps.hpp"
#include "app/update/version.hpp"
#include "base/result.hpp"

namespace vigil::app::update {

// How long a package download may take in all (the service client's own limit suits calls, not
// tens of megabytes on a slow line).
inline constexpr std::chrono::minutes kDownloadLimit{30};

class Updater {
 public:
  // Fails (invalid_input) on a key, endpoint or running version it cannot use, or without an
  // HTTP client.
  static Result<Updater> build(UpdaterSettings settings);

  // The manifest's release when it is newer than the running version, else none. Fails on no
  // answer, a status outside 200-299, or a manifest it cannot read or that is longer than
  // kManifestLimit (reading stops there).
  asio::awaitable<Result<std::optional<Release>>> check() const;

  // The package's bytes. `on_piece` gets every received piece's length and the announced total
  // (see api::PieceCallback). Fails on no answer, a status outside 200-299, a body cut short, or
  // one longer than the settings' package limit (reading stops there).
  asio::awaitable<Result<std::string>> download(const Release& release, api::PieceCallback on_piece) const;

  // Whether `package` may be installed as `release`: its signature holds under the public key,
  // and its signed trusted comment names (as "version:<v>") exactly the release's version, which
  // must be newer than the running one, so an old signed package offered as new is refused.
  Status verify(const Release& release, std::string_view package) const;

 private:
  Updater(UpdaterSettings settings, PublicKey key, Version running);
  UpdaterSettings settings_;
  PublicKey key_;
  Version running_;
};

// The version a trusted comment names: its one whitespace-separated "version:<v>" field; none when
// it has none or more than one.
std::optional<std::string> signed_version(std::string_view trusted_comment);

}  // namespace vigil::app::update
