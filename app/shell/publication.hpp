#pragma once
// Showing the state: every change of something the UI state shows ends with publish_state, which
// rebuilds the status snapshot, brings the tray up to date and sends the "state" event.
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

}  // namespace vigil::app
