#pragma once
// Claude Code's status-line command: the program started as
// `vigil --claude-statusline <path of claude-statusline.json>`.
#include <optional>
#include <string>

namespace vigil::app {

// Runs the mode once and answers the process exit code. Nothing of the desktop application
// starts in this mode.
int run_status_line_mode(const std::optional<std::string>& hook_file);

}  // namespace vigil::app
