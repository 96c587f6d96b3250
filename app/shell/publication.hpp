#pragma once
// Showing the state: every change of something the UI state shows ends with publish_state, which
// rebuilds the status snapshot, brings the tray up to date and sends the "state" event.
#include <filesystem>

#include "base/result.hpp"

namespace vigil::app {

class Application;
struct Engine;

// Builds the snapshot; on the main thread (handed over and waited for from any other thread,
// skipped once the main loop has ended) updates the tray when there is one; then emits "state"
// with the snapshot's JSON text, the same text get_state answers. Never fails.
void publish_state(Application& app, Engine& engine);

// Stores `paused`, saves the settings, publishes, and on resuming asks the sync loop for a pass
// at once. Every call does all of it, also when nothing changes.
void set_paused_flag(Engine& engine, bool paused);

// The quit of the tray and of the signals that ask the program to end: once (Backend::quit),
// then the program ends with exit code 0. A request during a quit changes nothing. Main thread.
void quit_app(Application& app);

// The restart into an installed update: the program ends as quit_app ends it, and `executable`
// then starts in its place with this process's arguments (Backend::restart). Fails, changing
// nothing, when `executable` cannot be run or the program's end has already begun. Any thread.
Status restart_app(Application& app, const std::filesystem::path& executable);

}  // namespace vigil::app
