#pragma once
// What self-update needs of the rest of the program, handed in by the shell: where its tasks run,
// the update slot, the updater's settings, the state publication, the auto_update setting, the
// running executable and the restart. Light on purpose: the shell includes it.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/api/http_client.hpp"
#include "app/update/update_slot.hpp"
#include "base/result.hpp"

namespace asio {
class io_context;
}

namespace vigil::app::update {

// The most of the release manifest that is read: a few lines of JSON.
inline constexpr std::size_t kManifestLimit = std::size_t{4} << 20;
// The most of a package that is downloaded: the program and its desktop library, compressed, are
// tens of MB; the package is held in memory until it is installed.
inline constexpr std::size_t kPackageLimit = std::size_t{256} << 20;

struct UpdaterSettings {
  std::string endpoint;         // the release manifest's https address
  std::string pubkey;           // base64 of the minisign public key file
  std::string running_version;  // the version of this program
  std::shared_ptr<api::HttpClient> http;
  std::size_t package_limit = kPackageLimit;  // lowered only by tests
};

// The endpoint, key and version compiled into this program, over `http`.
UpdaterSettings compiled_updater_settings(std::shared_ptr<api::HttpClient> http);

struct UpdateDeps {
  asio::io_context* io = nullptr;  // where check_update and install_update run
  std::shared_ptr<UpdateSlot> slot;
  // Asked at every check and install (the updater is built afresh each time).
  std::function<UpdaterSettings()> updater_settings;
  // Rebuilds the state and shows it (tray and window); called with no lock held.
  std::function<void()> publish_state;
  // The auto_update setting, read under the settings lock.
  std::function<bool()> auto_update_enabled;
  // The running program's executable (platform::running_executable in the program).
  std::function<std::optional<std::filesystem::path>()> running_executable;
  // Ends the program and starts the installed one in its place with the same arguments (in the
  // program, through the owner of its end). Answers an error when it cannot, also because the
  // program is already quitting; success means the program is ending to make way for it.
  std::function<Status(const std::filesystem::path& executable)> restart;
};

}  // namespace vigil::app::update
