#pragma once
// Running a helper program and capturing what it prints. The program is started directly from an
// argument vector (never through a shell; the one caller with a shell line of the user's own,
// the previous status-line command, names /bin/sh and "-c" itself), in a process group of its
// own so that a missed deadline ends the helpers it started as well. Standard input is the null
// device or a pipe fed with given bytes and then closed; standard error is the null device;
// standard output is read through a pipe up to a cap. The child is always reaped before the call
// returns. A child that exits without reading its input never raises SIGPIPE in Vigil.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vigil::platform {

struct ProcessRequest {
  std::filesystem::path program;    // run as given: no search of PATH
  std::vector<std::string> args{};  // argv[1..]; argv[0] is the program path
  // Every "NAME=value" entry of the child's environment; none inherits the caller's as it is.
  std::optional<std::vector<std::string>> env{};
  std::chrono::milliseconds timeout{5000};
  std::size_t output_cap = 4 * 1024 * 1024;
  // Written to the child's standard input, which is then closed; none: the null device. What the
  // child does not read before it exits or closes its input is dropped.
  std::optional<std::string> input{};
};

enum class ProcessEnd {
  exited,       // ended by itself; exit_code holds its status
  signalled,    // ended by a signal it did not catch
  deadline,     // still running (or still holding the pipe) at the deadline: killed with its group
  start_failed  // could not be started (missing program, no pipe, ...)
};

struct ProcessResult {
  ProcessEnd end = ProcessEnd::start_failed;
  int exit_code = -1;
  std::string output;
  // The output reached the cap: the pipe was closed there and the rest was never read.
  bool truncated = false;
  // The child closed its output (or it reached the cap) before the call returned, even when the
  // child then had to be killed at the deadline: `output` is all it printed.
  bool output_ended = false;

  // Ended by itself with status 0 and everything it printed was read.
  bool succeeded() const { return end == ProcessEnd::exited && exit_code == 0 && !truncated; }
};

// Blocks until the child has ended (or was killed at the deadline) and has been reaped.
ProcessResult run_process(const ProcessRequest& request);

// The caller's environment with each (name, value) of `overrides` set, replacing any entry of the
// same name; the order of the caller's entries is kept and new names follow.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& overrides);

}  // namespace vigil::platform
