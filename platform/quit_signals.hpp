#pragma once
// The signals that ask the desktop program to end: SIGTERM (the user's session ends, a service
// manager stops it), SIGINT (Ctrl-C in the terminal it was started from) and SIGHUP (that terminal
// closed). While the program loads, they are held back instead of ending it at once; once the
// desktop has installed its quit path (gui/toolkit.hpp, on_quit_signal, which catches them here)
// it releases them, and one that came meanwhile takes that path.
//
// Caught, a quit signal is noted for the rest of the process, also once nothing turns the main
// loop any more: the program's end asks at its last moment, right before it replaces itself with
// an installed update (self_restart.hpp), and a quit wins over that replacement. The catch is
// state of the process, as a signal's handler is: there is one for each signal and process.
#include <array>
#include <csignal>

#include "base/result.hpp"

namespace vigil::platform {

inline constexpr std::array<int, 3> kQuitSignals{SIGTERM, SIGINT, SIGHUP};

// Blocks the quit signals on the calling thread; a thread it starts later inherits the block.
// Call on the main thread before any other thread starts.
void hold_quit_signals();

// Unblocks them on the calling thread: one that is pending is delivered before this returns.
void release_quit_signals();

// Handles the quit signals from now on for the rest of the process, in place of their default,
// an end at once: each one is noted (see BeforeReplacement) and makes the answered descriptor
// readable until `drain_quit_signals`. Called again, answers the same descriptor. An io error
// when the descriptor or the handler cannot be set up (the signals keep their default then).
Result<int> catch_quit_signals();

// Empties the descriptor of `catch_quit_signals` (its reader calls this before it acts).
void drain_quit_signals();

// A descriptor that turns readable with the first quit signal caught and stays readable for the rest
// of the process: nobody empties it. For a wait on another thread that a quit must end (the keyring's
// prompt to unlock), which the main loop's reader above may otherwise empty before that thread looks.
// Catches the signals as catch_quit_signals does; the same io error when that fails.
Result<int> quit_came_descriptor();

// The last moment before this process replaces itself with another program (exec), for as long
// as it lasts. When a quit signal has been caught, `quit_came` says so and nothing changes: the
// replacement must not happen. Otherwise the quit signals are held on the calling thread: one that
// comes to another thread meanwhile ends the process at once with exit code 0, and one that stays
// pending goes over to the new program, which starts with them held and quits on it once its own
// quit path is in place. Its end (the exec failed) restores how they were handled before.
class BeforeReplacement {
 public:
  BeforeReplacement();
  ~BeforeReplacement();
  BeforeReplacement(const BeforeReplacement&) = delete;
  BeforeReplacement& operator=(const BeforeReplacement&) = delete;

  bool quit_came() const { return quit_came_; }

 private:
  sigset_t previous_mask_;
  bool quit_came_ = false;
};

}  // namespace vigil::platform
