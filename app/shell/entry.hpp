#pragma once
// The program's entry, linked into the `vigil` executable itself: chooses between Claude Code's
// status-line mode and the desktop application. The executable links only what the mode needs;
// the desktop application is a shared library of Vigil's beside it, loaded only when the
// desktop starts (desktop.hpp), so a status-line run never maps GTK, WebKit or their
// dependencies.
#include <string>
#include <vector>

namespace vigil::app {

// `args` are the command line, the program path first. Answers the process exit code: 1, having
// written nothing, for a desktop start that a place of its stops (platform/run_places.hpp: one
// through another user's link in a shared folder, or as root in another user's folders).
int run_program(const std::vector<std::string>& args);

}  // namespace vigil::app
