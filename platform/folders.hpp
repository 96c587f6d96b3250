#pragma once
// The user's well-known folders on Linux.
#include <filesystem>
#include <optional>

namespace vigil::platform {

// The user's profile folder: $HOME, else the home directory of the passwd entry.
std::optional<std::filesystem::path> profile_dir();

// The roaming application-data folder: $XDG_CONFIG_HOME when it is an absolute path, else
// ~/.config. This is where editors keep their "Code/User"-style folders on Linux.
std::optional<std::filesystem::path> roaming_app_data_dir();

}  // namespace vigil::platform
