#pragma once
// Running a helper program. The program is started directly from an argument vector (never through
// a shell; the one caller with a shell line of the user's own, the previous status-line command,
// names /bin/sh and "-c" itself), in a process group of its own so that ending it ends the helpers
// it started as well.
//
// run_process: capture what it prints. Standard input is the null device, or a pipe fed with given
// bytes and then closed; standard error is the null device; standard output is read through a pipe
// up to a cap. The child is always reaped before the call returns. A child that ends without
// reading all of its input never raises SIGPIPE in Vigil.
//
// LineChild: talk to it while it runs, a line at a time, over its standard input and output
// (standard error is the null device). Writes to a child that has gone fail instead of raising
// SIGPIPE, every wait has a deadline, and the child's group is killed and the child reaped when the
// owner stops it or drops it.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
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
  // The child's whole group, what the child started included, is killed (SIGKILL) when the
  // thread that runs the call ends, the whole process included, so a Vigil that is killed itself
  // leaves nothing of the call behind. A small supervisor forked from Vigil (it never execs) leads
  // the group and carries the parent-death signal, which the child's own children would not
  // inherit; it ends as the child ended. What the child leaves running after its own end is not
  // the call's any more.
  bool end_with_caller = false;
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

enum class LineRead {
  line,           // `line` holds the next line
  end_of_output,  // the child closed its standard output and every line was handed out
  deadline,       // no full line came before the deadline
  too_long,       // the line grew past the cap without ending; nothing more is read
  failed          // reading failed; nothing more is read
};

struct LineChildRequest {
  std::filesystem::path program;    // run as given: no search of PATH
  std::vector<std::string> args{};  // argv[1..]; argv[0] is the program path
  // Every "NAME=value" entry of the child's environment; none inherits the caller's as it is.
  std::optional<std::vector<std::string>> env{};
  std::size_t line_cap = 16 * 1024 * 1024;
};

class LineChild {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // None when the child cannot be started (missing program, no pipes, ...).
  static std::optional<LineChild> start(const LineChildRequest& request);

  LineChild(LineChild&& other) noexcept;
  LineChild& operator=(LineChild&& other) noexcept;
  LineChild(const LineChild&) = delete;
  LineChild& operator=(const LineChild&) = delete;
  ~LineChild();  // stop()

  // Writes all of `text` to the child's standard input. False when the child no longer reads it
  // (it closed its input or ended), when the input was closed, or at the deadline.
  bool write(std::string_view text, Deadline deadline);
  // The next line of its standard output, without its line feed and a carriage return before
  // that; a last line without a line feed counts as a line.
  LineRead read_line(std::string& line, Deadline deadline);
  void close_input();
  // Closes both pipes, kills the child's process group (and the child itself, should it have
  // left the group) and reaps the child. Safe to call more than once.
  void stop();

  int pid() const { return pid_; }

 private:
  LineChild(int pid, int input, int output, std::size_t line_cap);

  int pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::size_t line_cap_ = 0;
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line feed
  bool output_ended_ = false;
  bool output_broken_ = false;  // a read failed or a line outgrew the cap
};

// The caller's environment with each (name, value) of `overrides` set, replacing any entry of the
// same name, and without the entries named in `removed`; the order of the caller's entries is kept
// and new names follow.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& overrides,
                                          std::span<const std::string_view> removed = {});

}  // namespace vigil::platform
