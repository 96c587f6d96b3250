#pragma once
// What writes cut off before their rename (a kill, a crash, a power cut) left behind: the
// temporary copies of platform/temporary_copy.hpp, one of which may hold all of Claude Code's
// settings with their secrets. A start clears them once from every folder where Vigil and its
// status-line hook replace files, as the start's own environment names them: the data folder, the
// tray images' folders, the autostart folder, and Claude Code's folders with the folder that each
// one's settings.json leads to when it is a link. A later write of a file clears its own.
//
// Only for a start that may write: a start that a place of its stops (platform/run_places.hpp)
// must not call it, as it removes nothing either.
#include <filesystem>
#include <vector>

namespace vigil::app {

// Those folders, each once, whether or not they exist.
std::vector<std::filesystem::path> folders_written_into(const std::filesystem::path& data_dir);

// Removes the stale copies from each of them (platform::remove_stale_copies).
void remove_interrupted_writes(const std::filesystem::path& data_dir);

}  // namespace vigil::app
