#pragma once
// The user's well-known folders on Linux.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vigil::platform {

// The user's profile folder: $HOME, else the home directory of the passwd entry.
std::optional<std::filesystem::path> profile_dir();

// The roaming application-data folder: $XDG_CONFIG_HOME when it is an absolute path, else
// ~/.config. This is where editors keep their "Code/User"-style folders on Linux.
std::optional<std::filesystem::path> roaming_app_data_dir();

// The folder of the tray images in the runtime folder `runtime` ($XDG_RUNTIME_DIR): the tray's
// host reads them from there.
std::filesystem::path tray_images_folder(const std::filesystem::path& runtime, std::string_view identifier);

// Vigil's settings, in its data folder: where it sends the user's data is one of them.
inline constexpr std::string_view kSettingsFileName = "settings.json";

// The web view's data and cache folders in Vigil's data folder `data_dir`: WebKit writes below them.
std::filesystem::path web_view_data_folder(const std::filesystem::path& data_dir);
std::filesystem::path web_view_cache_folder(const std::filesystem::path& data_dir);

// The environment variable's value when it is set, valid UTF-8 and not blank after trimming (given
// untrimmed).
std::optional<std::string> env_value(std::string_view name);

// `text` (blanks around it trimmed) with a leading "~" read as `home`.
std::filesystem::path expand_home(std::string_view text, const std::filesystem::path& home);

// Claude Code's configuration folders, where Claude Code itself looks for them: each entry of
// `claude_config_dir` ($CLAUDE_CONFIG_DIR: comma-separated, "~" for `home`) when it is given, else
// ~/.claude, $XDG_CONFIG_HOME/claude (taken exactly as set, as Claude Code does) and
// ~/.config/claude. Whether they exist is not looked at.
std::vector<std::filesystem::path> claude_config_folders(const std::filesystem::path& home,
                                                         const std::optional<std::string>& claude_config_dir);

}  // namespace vigil::platform
