#pragma once
// What this computer says about itself, for the device record the service keeps: its host name
// and the operating system's name and version. Read directly from the system; no process started.
#include <filesystem>
#include <optional>
#include <string>

namespace vigil::platform {

// The host name (gethostname); none when it cannot be read or is empty.
std::optional<std::string> host_name();

// PRETTY_NAME of an os-release file (the first of /etc/os-release and /usr/lib/os-release that
// exists, or `file` when given), with its shell quoting undone; none when it is missing or empty.
std::optional<std::string> os_pretty_name(const std::optional<std::filesystem::path>& file = std::nullopt);

}  // namespace vigil::platform
