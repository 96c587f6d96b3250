/*
 * Derives the user's folders from the environment, falling back on the passwd entry. Each lookup
 * answers nullopt instead of guessing, and claude_config_folders builds on expand_home for each
 * entry of a comma-separated list.
 */
#include "platform/folders.hpp"

#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "base/utf8.hpp"
#include "base/whitespace.hpp"
#include "platform/users.hpp"

namespace vigil::platform {

std::optional<std::filesystem::path> profile_dir() {
  // An empty HOME counts as unset.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return std::filesystem::path(home);
  // The passwd entry of the real user, when HOME gives nothing.
  if (auto entry = user_entry(::getuid()); entry && !entry->home.empty()) return std::move(entry->home);
  return std::nullopt;
}

std::optional<std::filesystem::path> roaming_app_data_dir() {
  // The XDG base directory rules ignore a relative value.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
    return std::filesystem::path(xdg);
  }
  // With HOME=/home/a and XDG_CONFIG_HOME=cfg, the relative value is ignored and the answer is
  // /home/a/.config.
  if (auto home = profile_dir()) return *home / ".config";
  return std::nullopt;
}

std::optional<std::string> env_value(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  std::string value(v);
  // A blank or non-UTF-8 value counts as unset; a kept value is returned untrimmed.
  if (!is_valid_utf8(value) || trim_space(value).empty()) return std::nullopt;
  return value;
}

std::filesystem::path expand_home(std::string_view text, const std::filesystem::path& home) {
  std::string_view t = trim_space(text);
  if (!t.starts_with('~')) return std::filesystem::path(std::string(t));
  t.remove_prefix(1);
  while (!t.empty() && (t.front() == '/' || t.front() == '\\')) t.remove_prefix(1);
  return t.empty() ? home : home / std::string(t);
}

std::vector<std::filesystem::path> claude_config_folders(
    const std::filesystem::path& home, const std::optional<std::string>& claude_config_dir) {
  std::vector<std::filesystem::path> folders;
  if (claude_config_dir) {
    std::string_view rest = *claude_config_dir;
    // For " ~/a, ,/b" the pieces give home/a and /b; the blank middle piece is skipped. A value of
    // only commas gives an empty list, and the defaults are not added.
    while (true) {
      const auto comma = rest.find(',');
      const std::string_view piece = rest.substr(0, comma);
      if (!trim_space(piece).empty()) folders.push_back(expand_home(piece, home));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return folders;
  }
  folders.push_back(home / ".claude");
  // Unlike roaming_app_data_dir, a relative or empty value is kept as it is.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"))
    folders.push_back(std::filesystem::path(xdg) / "claude");
  folders.push_back(home / ".config" / "claude");
  return folders;
}

std::filesystem::path tray_images_folder(const std::filesystem::path& runtime, std::string_view identifier) {
  return runtime / (std::string(identifier) + "-tray");
}

std::filesystem::path web_view_data_folder(const std::filesystem::path& data_dir) {
  return data_dir / "webview" / "data";
}

std::filesystem::path web_view_cache_folder(const std::filesystem::path& data_dir) {
  return data_dir / "webview" / "cache";
}

}  // namespace vigil::platform
