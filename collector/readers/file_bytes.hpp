#pragma once
// Reading a small file of an assistant whole, for the readers that look beside the files the scan
// hands them (workspace and account files).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vigil {

// The whole file, or none when it cannot be opened or read. It is opened through open_judged
// (judged_open.hpp): a file another user has a hand in gives none. With `regular_only` the path
// itself must be a regular file (a symbolic link or a folder gives none); without it a final link
// is followed, and the file it leads to is judged. More than `cap` bytes give none.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path, std::uintmax_t cap,
                                           bool regular_only);

}  // namespace vigil
