#pragma once
// The engine's lifetime task: it decides when a sync pass runs (loop_state.hpp), runs one pass at
// a time as a task of its own whose abort handle it puts into the engine, turns each outcome into
// the status shown, and watches the assistants' session folders so that a change there brings a
// pass a few seconds later. Includes Asio: for task bodies' .cpp files only.
//
// Spawn it on a strand: the pass's abort handle, called from any thread, is handed to it there.
#include <asio/awaitable.hpp>

#include <functional>
#include <memory>

#include "app/sync/loop_channel.hpp"
#include "app/sync/sync_pass.hpp"

namespace vigil::app {

struct Engine;

struct LoopServices {
  PassServices pass;
  bool watch_folders = true;  // start the file watcher on the folders the watch-folder job names
};

// The real clocks, the power status from the system, and a timer between rounds; the profile,
// tool-account and limits parts are left for the caller to fill.
PassServices system_pass_services();

// Runs until the loop channel closes or the task is cancelled.
asio::awaitable<void> sync_loop(std::shared_ptr<Engine> engine, LoopReceiver receiver, LoopServices services);

}  // namespace vigil::app
