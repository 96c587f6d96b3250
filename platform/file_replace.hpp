#pragma once
// Replacing a whole file so that a reader (or a crash) never meets half of it: the text goes to
// "<name>.tmp" beside the file, is flushed to the disk, and is renamed over the file. When any
// step fails the old file is left as it was.
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace vigil::platform {

// Creates the folder when it is missing; a new file gets `mode`. Errors are io errors naming the
// failed step; the temporary file never outlives a failure.
inline constexpr std::filesystem::perms kPlainFileMode =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
    std::filesystem::perms::group_read | std::filesystem::perms::others_read;
Status replace_file(const std::filesystem::path& path, std::string_view content,
                    std::filesystem::perms mode = kPlainFileMode);

}  // namespace vigil::platform
