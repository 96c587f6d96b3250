#pragma once
// Replacing a whole folder in one step: the new folder is prepared beside the old one, flushed to
// the disk, and the two trade places in one rename, so a reader (or a crash) finds either the old
// folder or the new one, never a mix of both and never none.
#include <filesystem>

#include "base/result.hpp"

namespace vigil::platform {

// Flushes every file and folder below `root`, and `root` itself, to the disk. Symbolic links are
// not followed. Errors are io errors naming the path.
Status sync_tree(const std::filesystem::path& root);

// Swaps the entries `a` and `b` in one step (both must exist, on the same file system), then
// flushes their parent folders. When it fails nothing has changed.
Status exchange_folders(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether this process may add, rename and remove entries of `folder` (false for a read-only
// file system or an immutable folder, whoever asks).
bool folder_writable(const std::filesystem::path& folder);

}  // namespace vigil::platform
