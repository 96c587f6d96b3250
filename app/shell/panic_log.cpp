#include "app/shell/panic_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "app/context/app_config.hpp"
#include "platform/file_replace.hpp"

namespace vigil::app {

std::string format_panic_line(const PanicInfo& info, SysTime now) {
  return format_log_line(fmt::format("panic on thread '{}' at {}: {}", info.thread,
                                     info.location.value_or("unknown"), panic_message(info.payload)),
                         now);
}

std::string format_log_line(std::string_view what, SysTime now) {
  return fmt::format("{} v{} {}\n", format_sec_utc(now), context::kVersion, what);
}

void append_log_line(const std::filesystem::path& directory, const std::string& line) {
  const auto path = directory / "vigil.log";
  std::error_code ec;
  if (auto size = std::filesystem::file_size(path, ec); !ec && size > kPanicLogMaxBytes) {
    std::filesystem::remove(path, ec);
  }
  // One write of the whole line: O_APPEND keeps lines of simultaneous writers apart, and the
  // line is on disk before the program goes any further.
  // Never waited on, and only ever a regular file: a named pipe in the log's place would hold the
  // panicking thread for good. Never through another user's link, as every write of Vigil's.
  const auto log = platform::open_for_writing(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (!log) return;
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(log->fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

PanicLog::PanicLog(std::filesystem::path directory, PanicHook previous, Clock clock)
    : directory_(std::move(directory)), previous_(std::move(previous)), clock_(std::move(clock)) {}

void PanicLog::operator()(const PanicInfo& info) const {
  append_log_line(directory_, format_panic_line(info, clock_()));
  if (previous_) previous_(info);
}

void install_panic_log(const std::filesystem::path& directory) {
  set_panic_hook(PanicLog(directory, take_panic_hook()));
}

}  // namespace vigil::app
