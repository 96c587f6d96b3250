#pragma once
// The update package: one zstd-compressed tar archive of the installed folder's contents, as
// `tar --zstd -cf package.tar.zst -C <folder> .` makes it. Only called with a package whose
// signature has been checked.
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace vigil::app::update {

// Writes the archive's files and folders below `into` (an existing, empty folder). Entries keep
// their permission bits without set-id, sticky or group/other write bits, and are owned by the
// caller. Anything but plain files and folders (links, devices), absolute names and names with
// ".." refuse the whole package: invalid_input. Nothing is flushed to the disk here.
Status unpack_package(std::string_view archive, const std::filesystem::path& into);

}  // namespace vigil::app::update
