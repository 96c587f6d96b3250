#pragma once
// A stand-in for Codex's command-line tool: a shell script named "codex" in a folder of its own,
// which logs how it was started and the request lines it read, then does what the test's script
// body says. `read_requests` reads (and logs) the probe's three lines.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_dir.hpp"

namespace vigil::test {

class FakeCodex {
 public:
  explicit FakeCodex(std::string_view body) {
    const auto log = dir_ / "log";
    const auto pids = dir_ / "pids";
    std::string script = "#!/bin/sh\nLOG='" + log.string() + "'\nPIDS='" + pids.string() + "'\n" +
                         R"(echo "args: $*" >> "$LOG"
echo "PATH: $PATH" >> "$LOG"
echo $$ >> "$PIDS"
read_requests() {
  n=0
  while [ $n -lt 3 ] && IFS= read -r line; do printf '%s\n' "$line" >> "$LOG"; n=$((n+1)); done
}
)" + std::string(body) + "\n";
    executable_ = dir_.write("bin/codex", script);
    ::chmod(executable_.c_str(), 0755);
  }

  const std::filesystem::path& executable() const { return executable_; }
  std::filesystem::path folder() const { return executable_.parent_path(); }
  // What the script logged: "args: ...", "PATH: ..." and the lines it read, per start.
  std::string log() const { return read_file(dir_ / "log"); }
  // The process ids the script and its helpers wrote to $PIDS, one a line.
  std::string pids() const { return read_file(dir_ / "pids"); }

 private:
  TempDir dir_;
  std::filesystem::path executable_;
};

}  // namespace vigil::test
