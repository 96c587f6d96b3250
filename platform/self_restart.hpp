#pragma once
// The running program's own image: where its executable lies, and starting a program in its
// place with the same arguments (how a freshly installed version takes over).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vigil::platform {

// The running executable's path with every link resolved; none when the system does not say.
std::optional<std::filesystem::path> running_executable();

// This process's arguments after the program path, as it was started.
Result<std::vector<std::string>> own_arguments();

// Replaces the running process with `program`, handing it this process's arguments. Only returns
// when that fails, with the reason: cancelled when a quit signal was caught before (quit_signals.hpp,
// the user asked the program to go), io when the system could not start the program. Descriptors
// opened close-on-exec (all of Vigil's) close.
Error restart_as(const std::filesystem::path& program);

}  // namespace vigil::platform
