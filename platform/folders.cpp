#include "platform/folders.hpp"

#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "platform/users.hpp"

namespace vigil::platform {

std::optional<std::filesystem::path> profile_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return std::filesystem::path(home);
  if (auto entry = user_entry(::getuid()); entry && !entry->home.empty()) return std::move(entry->home);
  return std::nullopt;
}

std::optional<std::filesystem::path> roaming_app_data_dir() {
  // The XDG base directory rules ignore a relative value.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
    return std::filesystem::path(xdg);
  }
  if (auto home = profile_dir()) return *home / ".config";
  return std::nullopt;
}

}  // namespace vigil::platform
