#pragma once
// Start at login: an XDG autostart entry "<identifier>.desktop" in the user's autostart folder
// ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vigil::platform {

struct AutostartEntry {
  std::string identifier;                     // file name without ".desktop"
  std::string name;                           // shown by session managers
  std::filesystem::path program;              // the executable to start
  std::vector<std::string> args;              // e.g. {"--minimized"}
  std::optional<std::filesystem::path> icon;  // an image file the entry shows
};

// The entry's file path; fails when no configuration folder can be determined.
Result<std::filesystem::path> autostart_entry_path(const std::string& identifier);

// The text of the entry file, with the Exec line quoted and escaped as the Desktop Entry
// format requires, so any program path survives.
std::string render_autostart_entry(const AutostartEntry& entry);

// Writes the entry (through a temporary file and a rename).
Status enable_autostart(const AutostartEntry& entry);
// Removes the entry; a missing entry is success.
Status disable_autostart(const std::string& identifier);
// Whether the entry exists and is not hidden (a "Hidden=true" entry counts as deleted); false
// when that cannot be told.
bool autostart_enabled(const std::string& identifier);

// The running program's own executable (/proc/self/exe).
Result<std::filesystem::path> current_executable();

}  // namespace vigil::platform
