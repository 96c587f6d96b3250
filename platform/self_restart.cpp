#include "platform/self_restart.hpp"

#include "platform/quit_signals.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace vigil::platform {

std::optional<std::filesystem::path> running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

Result<std::vector<std::string>> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return fail(ErrorKind::io, "read /proc/self/cmdline: " + std::string(std::strerror(errno)));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // NUL-terminated entries; the first is the program path.
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\0', start);
    args.emplace_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

Error restart_as(const std::filesystem::path& program) {
  auto args = own_arguments();
  if (!args) return args.error();
  std::vector<char*> argv;
  std::string path = program.string();
  argv.push_back(path.data());
  for (auto& a : *args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A quit asked at any moment before the exec wins over it, also one that came once nothing
  // turned the main loop any more, while the program ended for this restart.
  const BeforeReplacement last_moment;
  if (last_moment.quit_came()) return Error{ErrorKind::cancelled, "Vigil was asked to quit"};
  ::execv(path.c_str(), argv.data());
  return Error{ErrorKind::io, "start " + path + ": " + std::strerror(errno)};
}

}  // namespace vigil::platform
