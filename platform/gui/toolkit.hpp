#pragma once
// The GTK main loop: one per process, on the thread that called `init_toolkit`.
// Nothing GTK leaks into this header.
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vigil::platform::gui {

// Names the program for the desktop (`program_id` becomes the window class that desktop
// entries match) and opens the display. Fails with "cannot open display" when there is none.
Status init_toolkit(const std::string& program_id, const std::string& display_name);

// Runs the main loop until `quit_main_loop` is called on the main thread.
void run_main_loop();
void quit_main_loop();

// Runs `handler` on the main thread after the process received one of the quit signals
// (quit_signals.hpp, catch_quit_signals) in place of the signal's default, an end at once; ahead
// of the other work waiting for the main loop. One that arrives before the main loop runs is
// handled once it runs; several before a turn of the loop are handled once. One that arrives after
// the loop ended is only noted, and keeps the program from replacing itself (self_restart.hpp).
// Install once, before release_quit_signals. `handler` must not throw. Fails when the signals
// cannot be caught (catch_quit_signals).
Status on_quit_signal(std::function<void()> handler);

// Whether the calling thread is the main loop's thread.
bool on_main_thread();

// Runs `fn` on the main loop's thread at its next turn; callable from any thread. `fn` must not
// throw: callers wrap their work in their own panic boundary.
void post_to_main(std::function<void()> fn);

// Runs `fn` on the main thread and waits until it has run: at once when called there, else
// handed over. Never waits forever: when the main loop has ended (or ends while waiting) `fn`
// is skipped and the answer is false. `fn` must not throw.
bool run_on_main_and_wait(const std::function<void()>& fn);

// The icon every window shows (the window manager's _NET_WM_ICON), from PNG bytes. False when the
// bytes do not decode.
bool set_default_window_icon(std::string_view png);

}  // namespace vigil::platform::gui
