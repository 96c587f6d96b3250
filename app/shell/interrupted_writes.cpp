/*
 * Gathers the folders where the program and its status-line hook replace files, then clears from
 * each the temporary copies left by writes cut off before their rename. For a file, both its own
 * folder and, when it is a link, the folder its write lands in are listed.
 */
#include "app/shell/interrupted_writes.hpp"

#include <algorithm>
#include <string>

#include "app/context/app_config.hpp"
#include "app/sync/data_folder.hpp"
#include "app/sync/settings.hpp"
#include "platform/autostart.hpp"
#include "platform/file_replace.hpp"
#include "platform/folders.hpp"
#include "platform/temporary_copy.hpp"

namespace vigil::app {

namespace fs = std::filesystem;

std::vector<fs::path> folders_written_into(const fs::path& data_dir) {
  std::vector<fs::path> out;
  const auto add = [&out](const fs::path& folder) {
    // A folder already listed, such as a link target inside the data folder itself, is not added
    // again, so each is cleared once.
    if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(folder);
  };
  // A file replaced through a link is written where the link leads (platform::write_target).
  const auto add_with_target_of = [&add](const fs::path& file) {
    add(file.parent_path());
    if (const auto target = platform::write_target(file)) add(target->parent_path());
  };
  add_with_target_of(data_dir / kSettingsFile);
  add(data_dir / "tray");
  if (const auto tray = runtime_tray_folder()) add(*tray);
  if (const auto entry = platform::autostart_entry_path(std::string(context::kIdentifier)))
    add_with_target_of(*entry);
  // Claude Code's folders as Claude Code finds them with this environment.
  const auto claude_folders = platform::claude_config_folders(platform::profile_dir().value_or(fs::path()),
                                                              platform::env_value("CLAUDE_CONFIG_DIR"));
  // For each Claude Code folder, its settings.json adds that folder and, through a link, the
  // folder it leads to.
  for (const auto& claude : claude_folders) add_with_target_of(claude / "settings.json");
  return out;
}

void remove_interrupted_writes(const fs::path& data_dir) {
  for (const auto& folder : folders_written_into(data_dir)) platform::remove_stale_copies(folder);
}

}  // namespace vigil::app
