#pragma once
// The signals that ask the desktop program to end: SIGTERM (the user's session ends, a service
// manager stops it), SIGINT (Ctrl-C in the terminal it was started from) and SIGHUP (that terminal
// closed). While the program loads, they are held back instead of ending it at once; once the
// desktop has installed its quit path (gui/toolkit.hpp, on_quit_signal) it releases them, and one
// that came meanwhile takes that path.
#include <array>
#include <csignal>

namespace vigil::platform {

inline constexpr std::array<int, 3> kQuitSignals{SIGTERM, SIGINT, SIGHUP};

// Blocks the quit signals on the calling thread; a thread it starts later inherits the block.
// Call on the main thread before any other thread starts.
void hold_quit_signals();

// Unblocks them on the calling thread: one that is pending is delivered before this returns.
void release_quit_signals();

}  // namespace vigil::platform
