#pragma once
// The GTK main loop: one per process, on the thread that called `init_toolkit`.
// Nothing GTK leaks into this header.
#include <functional>
#include <string>

#include "base/result.hpp"

namespace vigil::platform::gui {

// Names the program for the desktop (`program_id` becomes the window class that desktop
// entries match) and opens the display. Fails with "cannot open display" when there is none.
Status init_toolkit(const std::string& program_id, const std::string& display_name);

// Runs the main loop until `quit_main_loop` is called on the main thread.
void run_main_loop();
void quit_main_loop();

// Runs `fn` on the main loop's thread at its next turn; callable from any thread. `fn` must not
// throw: callers wrap their work in their own panic boundary.
void post_to_main(std::function<void()> fn);

}  // namespace vigil::platform::gui
