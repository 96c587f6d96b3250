#pragma once
// Claude Code's status-line command: the program started as
// `vigil --claude-statusline <path of claude-statusline.json>`. This is the mode's wiring to the
// process (standard input and output, the user's previous command through /bin/sh); what it
// does is app/statusline/status_line_mode.hpp.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vigil::app {

// The user's previous status-line command: run through /bin/sh -c in a process group of its
// own, `input` fed to it and then closed, its standard error discarded. Answers what it printed
// when it closed its output within `deadline` (the group is killed at the deadline either way),
// else none. Should this process end first (Claude Code kills it), the shell is killed with it.
std::optional<std::string> run_previous_status_line(
    const std::string& command, std::string_view input,
    std::chrono::milliseconds deadline = std::chrono::seconds(5));

// Runs the mode once and answers the process exit code, always 0. Nothing of the desktop
// application starts in this mode.
int run_status_line_mode(const std::optional<std::string>& hook_file);

}  // namespace vigil::app
