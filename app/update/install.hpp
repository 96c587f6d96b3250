#pragma once
// Installing a verified package over the installed folder: the folder that holds the running
// executable and the file kInstallMarker, which the package carries so that only a folder this
// program was unpacked into is ever replaced (never /usr/bin, a build tree or a home folder).
//
// The package is unpacked into a new folder beside the installed one and flushed to the disk;
// the two then trade places in one rename, and the old one is removed. A failure before the swap
// leaves the installed folder as it was.
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace vigil::app::update {

inline constexpr std::string_view kInstallMarker = ".vigil-install";

struct InstallTarget {
  std::filesystem::path folder;      // the installed folder
  std::filesystem::path executable;  // the program in it, by the running executable's name
};

// The installed folder of `running_executable` when it can be replaced: it holds kInstallMarker
// and both it and its parent may be written. io error otherwise (a package manager's or a
// read-only installation).
Result<InstallTarget> install_target(const std::filesystem::path& running_executable);

// Unpacks `package` beside the target, checks that it holds the marker and the executable
// (a plain file its owner may run), flushes it, swaps it in and removes the old folder. A failure
// before the swap removes what was unpacked and leaves the installed folder untouched.
Status install_package(const InstallTarget& target, std::string_view package);

}  // namespace vigil::app::update
