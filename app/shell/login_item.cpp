/*
 * Turns start at login on and off through the platform's autostart entry, keyed by the program's
 * identifier, and reports whether it is on.
 */
#include "app/shell/login_item.hpp"

#include "app/context/app_config.hpp"
#include "app/shell/images.hpp"
#include "app/shell/private_files.hpp"
#include "platform/autostart.hpp"

namespace vigil::app {

Status enable_login_item(const std::filesystem::path& data_dir) {
  auto exe = platform::current_executable();
  // Without the executable's path there is nothing to start, so no entry is written.
  if (!exe) return std::unexpected(exe.error());
  platform::AutostartEntry entry{std::string(context::kIdentifier),
                                 std::string(context::kProductName),
                                 *exe,
                                 {"--minimized"},
                                 std::nullopt};
  const auto icon = data_dir / "icon.png";
  // The icon is optional: when the folder or file cannot be written, the entry is still written,
  // only without an icon.
  if (make_private_dir(data_dir) && write_private_file(icon, images::app_icon())) entry.icon = icon;
  return platform::enable_autostart(entry);
}

Status disable_login_item() {
  return platform::disable_autostart(std::string(context::kIdentifier));
}

bool login_item_enabled() {
  return platform::autostart_enabled(std::string(context::kIdentifier));
}

}  // namespace vigil::app
