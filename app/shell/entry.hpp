#pragma once
// The program's entry: chooses between Claude Code's status-line mode and the desktop
// application, and starts the latter.
#include <string>
#include <vector>

namespace vigil::app {

// `args` are the command line, the program path first. Answers the process exit code.
int run_program(const std::vector<std::string>& args);

}  // namespace vigil::app
