#include "app/shell/status_line.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "app/context/app_config.hpp"
#include "app/statusline/status_line_mode.hpp"
#include "collector/root_candidates.hpp"
#include "platform/owned_file.hpp"
#include "platform/process.hpp"
#include "platform/run_places.hpp"

namespace vigil::app {
namespace {

// At most `cap` bytes of standard input; a read error ends the input where it stands.
std::string read_input(std::size_t cap) {
  std::string input;
  char buf[64 * 1024];
  while (input.size() < cap) {
    const ssize_t n = ::read(STDIN_FILENO, buf, std::min(sizeof buf, cap - input.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    input.append(buf, static_cast<std::size_t>(n));
  }
  return input;
}

// Write errors are ignored: nobody is left to tell.
void print(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::optional<std::string> run_previous_status_line(const std::string& command, std::string_view input,
                                                    std::chrono::milliseconds deadline) {
  // Claude Code may kill this process before the deadline; the command must not outlive it.
  const auto run = platform::run_process({.program = "/bin/sh",
                                          .args = {"-c", command},
                                          .timeout = deadline,
                                          .input = std::string(input),
                                          .end_with_caller = true});
  if (run.end == platform::ProcessEnd::start_failed || !run.output_ended) return std::nullopt;
  return run.output;
}

int run_status_line_mode(const std::optional<std::string>& hook_file) {
  // Claude Code may stop reading before the line is out; that must not end the run by a signal.
  ::signal(SIGPIPE, SIG_IGN);
  const std::string input = read_input(statusline::kMaxInput);
  const auto line = statusline::run_status_line(
      input, hook_file ? std::optional<std::filesystem::path>(*hook_file) : std::nullopt,
      {.run_command = [](const std::string& command,
                         std::string_view in) { return run_previous_status_line(command, in); },
       // A run the desktop's start would refuse (another user's hand in one of its places, or Claude
       // Code run as root with another user's home: sudo -E) prints its line but writes nothing. The
       // reading goes only where the hook file beside it would be read: one rule for the hook's
       // files, whichever way they go.
       .may_write =
           [](const std::filesystem::path& path) {
             return !platform::refused_run_place(context::kIdentifier, session_places()) &&
                    !platform::refused_write(path) && !platform::others_hand_in(path);
           }});
  print(line);
  return 0;
}

}  // namespace vigil::app
