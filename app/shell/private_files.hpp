#pragma once
// The user's data stays the user's: the application data directory is 0700 and every file the
// shell writes into it 0600.
#include <filesystem>
#include <string_view>

namespace vigil::app {

// Creates the folder (and its parents) when missing and makes it 0700. False when it cannot be
// created or is not a folder of this user.
bool make_private_dir(const std::filesystem::path& dir);

// Replaces the file whole, mode 0600 (platform::replace_file).
bool write_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vigil::app
