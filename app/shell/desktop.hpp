#pragma once
// The desktop application: run time, window, tray, commands and the sync engine. It lives in
// the shared library that the executable loads only when it starts the desktop (entry.hpp),
// so a status-line process never maps GTK or WebKit.
#include <string>
#include <vector>

namespace vigil::app {

// The exported entry of the desktop library, looked up by name by the executable.
inline constexpr const char* kDesktopEntrySymbol = "vigil_desktop_main";
using DesktopEntry = int (*)(int argc, const char* const* argv);

// Starts the desktop application with the command line `args` (program path first) and runs it
// until it ends. Answers the process exit code: 101 after a panic during the start.
int run_desktop(const std::vector<std::string>& args) noexcept;

}  // namespace vigil::app
