#pragma once
// Start at login: the program's XDG autostart entry, which starts it with "--minimized" and shows
// the application's icon.
#include <filesystem>

#include "base/result.hpp"

namespace vigil::app {

// Writes the entry; its icon is written as "icon.png" into the data directory first.
Status enable_login_item(const std::filesystem::path& data_dir);
// Removes the entry; a missing entry is success.
Status disable_login_item();
// The entry exists and is not hidden.
bool login_item_enabled();

}  // namespace vigil::app
