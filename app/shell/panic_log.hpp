#pragma once
// The panic log: one line per panic appended to "vigil.log" in the application data directory,
// then the panic goes on to the hook that was installed before. The few failures that are no
// panic but that the user's data depends on (an import that cannot be stored) get a line too.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/panic.hpp"
#include "base/time.hpp"

namespace vigil::app {

inline constexpr std::uintmax_t kPanicLogMaxBytes = 1'000'000;

// "2025-01-31T14:05:09Z v0.4.3 panic on thread 'collector' at src/x.cpp:12:5: message\n"
std::string format_panic_line(const PanicInfo& info, SysTime now);

// "2025-01-31T14:05:09Z v0.4.3 <what>\n"
std::string format_log_line(std::string_view what, SysTime now);

// Appends one line to "vigil.log" in `directory` (deleting a log that has grown over
// kPanicLogMaxBytes first; the directory is not created). A failure to write is dropped.
void append_log_line(const std::filesystem::path& directory, const std::string& line);

class PanicLog {
 public:
  PanicLog(std::filesystem::path directory, PanicHook previous, Clock clock = system_now);

  // Appends the line (deleting a log that has grown over kPanicLogMaxBytes first; the
  // directory is not created) and then calls the previous hook, whatever happened to the file.
  void operator()(const PanicInfo& info) const;

 private:
  std::filesystem::path directory_;
  PanicHook previous_;
  Clock clock_;
};

// Installs a PanicLog for `directory` as the process-wide hook, chaining the current one.
void install_panic_log(const std::filesystem::path& directory);

}  // namespace vigil::app
