/*
 * Manages a login autostart entry as a Desktop Entry file in the autostart subfolder of the
 * roaming app data folder. Every path comes from autostart_entry_path, so writing, removing and
 * checking agree on the file. Rendering quotes each Exec argument first and key-file escapes the
 * whole line second. Enabling writes that text through replace_file, and checking reads back only
 * the Hidden key.
 */
#include "platform/autostart.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/file_replace.hpp"
#include "platform/folders.hpp"

namespace vigil::platform {
namespace {

// One Exec argument in double quotes; inside them the Desktop Entry format reserves
// ", `, $ and \, and field codes start with %.
std::string quote_exec_arg(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    // The four reserved characters get a backslash; a percent is doubled instead, so "50%" stays
    // literal as "50%%".
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

// The key-file level escaping of a string value, applied after the Exec quoting.
std::string escape_value(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

Result<std::filesystem::path> autostart_entry_path(const std::string& identifier) {
  auto config = roaming_app_data_dir();
  if (!config) return fail(ErrorKind::io, "unknown path");
  return *config / "autostart" / (identifier + ".desktop");
}

std::string render_autostart_entry(const AutostartEntry& entry) {
  std::string exec = quote_exec_arg(entry.program.string());
  for (const auto& a : entry.args) exec += " " + quote_exec_arg(a);
  std::string out;
  out += "[Desktop Entry]\n";
  out += "Type=Application\n";
  out += "Version=1.0\n";
  out += "Name=" + escape_value(entry.name) + "\n";
  // Order matters: for the argument a"b% quoting gives "a\"b%%", and key-file escaping then
  // doubles the backslash to "a\\"b%%".
  out += "Exec=" + escape_value(exec) + "\n";
  if (entry.icon) out += "Icon=" + escape_value(entry.icon->string()) + "\n";
  out += "Terminal=false\n";
  out += "X-GNOME-Autostart-enabled=true\n";
  return out;
}

Status enable_autostart(const AutostartEntry& entry) {
  auto path = autostart_entry_path(entry.identifier);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return fail(ErrorKind::io, ec.message());
  // The session reads it as the user; nobody else needs to.
  if (!replace_file(*path, render_autostart_entry(entry)))
    return fail(ErrorKind::io, "cannot write " + path->string());
  return {};
}

Status disable_autostart(const std::string& identifier) {
  auto path = autostart_entry_path(identifier);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  // remove reports a missing file by returning false without setting ec, so an absent entry is
  // success.
  std::filesystem::remove(*path, ec);
  if (ec) return fail(ErrorKind::io, ec.message());
  return {};
}

bool autostart_enabled(const std::string& identifier) {
  auto path = autostart_entry_path(identifier);
  if (!path) return false;
  std::ifstream in(*path);
  if (!in) return false;
  // Keys of the [Desktop Entry] group only; white space around "=" is allowed.
  bool in_entry = false;
  for (std::string line; std::getline(in, line);) {
    // Any group header switches sections, so a Hidden key under a later group is ignored.
    if (line.starts_with("[")) {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry || !line.starts_with("Hidden")) continue;
    auto eq = line.find('=');
    // Only spaces may sit between "Hidden" and "=": in "Hidden = true" eq is 7 and the first
    // non-space from 6 is also 7, while "HiddenX=true" is skipped.
    if (eq == std::string::npos || line.find_first_not_of(' ', 6) != eq) continue;
    auto value = line.substr(line.find_first_not_of(' ', eq + 1) == std::string::npos
                                 ? line.size()
                                 : line.find_first_not_of(' ', eq + 1));
    while (!value.empty() && value.back() == ' ') value.pop_back();
    if (value == "true") return false;
  }
  // A readable file with no Hidden=true in its entry group counts as enabled.
  return true;
}

Result<std::filesystem::path> current_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ErrorKind::io, ec.message());
  return p;
}

}  // namespace vigil::platform
