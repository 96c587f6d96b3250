#include "app/local/claude_hook_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/json_parse.hpp"
#include "platform/file_replace.hpp"
#include "platform/unique_fd.hpp"

#include <cerrno>
#include <system_error>

namespace vigil::app::local {
namespace {

namespace fs = std::filesystem;

std::unexpected<Error> system_error(int code) {
  return fail(code == ENOENT ? ErrorKind::not_found : ErrorKind::io, std::generic_category().message(code));
}

}  // namespace

Status write_rate_limits(const fs::path& path, std::string_view json) {
  return platform::replace_file(path, json, {.durability = platform::Durability::replaced});
}

Result<std::string> read_whole_file(const fs::path& path) {
  // Not blocking, and only a regular file: a named pipe in the file's place would otherwise hold
  // the command until something wrote to it.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return system_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return system_error(errno);
  if (!S_ISREG(st.st_mode)) return system_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  std::string out;
  char buf[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

std::optional<Json> read_hook_backup(const fs::path& hook_file) {
  const auto bytes = read_whole_file(hook_file);
  if (!bytes) return std::nullopt;
  auto parsed = parse_json(*bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Json& value = *parsed;
  const auto previous = value.find("previous");
  if (previous == value.end() || previous->is_null()) return std::nullopt;
  return std::move(*previous);
}

}  // namespace vigil::app::local
