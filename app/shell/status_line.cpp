#include "app/shell/status_line.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "app/local/claude_hook_files.hpp"
#include "app/statusline/status_line_mode.hpp"
#include "platform/others_hand.hpp"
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
  // The hook file and the reading share their folders: each is judged once.
  platform::HandJudge judge(::geteuid());
  const auto line = statusline::run_status_line(
      input, hook_file ? std::optional<std::filesystem::path>(*hook_file) : std::nullopt,
      {.run_command = [](const std::string& command,
                         std::string_view in) { return run_previous_status_line(command, in); },
       // The mode runs at every refresh of Claude Code's prompt, so it judges only what it touches:
       // the hook file it reads (read_owned_file, in the mode) and where its reading lands, by the
       // start's rule for a place (another user's link on the way, another user's hand in it or in a
       // folder above it, root writing into another user's folder: sudo -E). That is the rule the
       // hook file is read by, so the reading goes only where the hook file beside it would be read.
       .may_write =
           [&judge](const std::filesystem::path& path) { return !platform::refused_write(path, &judge); },
       .read_hook =
           [&judge](const std::filesystem::path& path) { return local::read_own_file(path, &judge); }});
  print(line);
  return 0;
}

}  // namespace vigil::app
