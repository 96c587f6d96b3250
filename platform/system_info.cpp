/*
 * Gives the host name from gethostname and the PRETTY_NAME value of an os-release file, with its
 * shell quoting undone.
 */
#include "platform/system_info.hpp"

#include <limits.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <string_view>

namespace vigil::platform {
namespace {

// A value of os-release: quoted with " or ' (a backslash escapes $, ", \, ` and itself inside
// double quotes) or bare.
std::string unquote(std::string_view raw) {
  // Only a value that opens and closes with the same quote is unquoted: "a\"b" becomes a"b, while
  // 'a\"b' keeps its backslash.
  if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
    const char quote = raw.front();
    raw = raw.substr(1, raw.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size() &&
          std::string_view("$\"\\`").find(raw[i + 1]) != std::string_view::npos) {
        ++i;
      }
      out += raw[i];
    }
    return out;
  }
  return std::string(raw);
}

}  // namespace

std::optional<std::string> host_name() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  // One byte less than the buffer leaves its last byte zero, so the name stays terminated even
  // when it fills the buffer.
  if (::gethostname(name.data(), name.size() - 1) != 0) return std::nullopt;
  std::string out(name.data());
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> os_pretty_name(const std::optional<std::filesystem::path>& file) {
  std::ifstream in;
  if (file) {
    in.open(*file);
  } else {
    for (const char* candidate : {"/etc/os-release", "/usr/lib/os-release"}) {
      in.open(candidate);
      if (in) break;
      in.clear();
    }
  }
  if (!in) return std::nullopt;
  constexpr std::string_view kKey = "PRETTY_NAME=";
  std::string line;
  while (std::getline(in, line)) {
    // Only the first PRETTY_NAME line counts: an empty value there gives none, and no later line
    // is looked at.
    if (!line.starts_with(kKey)) continue;
    std::string value = unquote(std::string_view(line).substr(kKey.size()));
    if (value.empty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace vigil::platform
