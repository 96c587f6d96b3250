#include "app/shell/publication.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "app/shell/application.hpp"
#include "app/shell/tray.hpp"
#include "app/sync/engine.hpp"
#include "app/sync/status_snapshot.hpp"
#include "base/panic.hpp"
#include "platform/gui/toolkit.hpp"

namespace vigil::app {

void publish_state(Application& app, Engine& engine) {
  const StatusSnapshot snapshot = build_status_snapshot(engine);
  // The tray is touched only on the main thread; a publication elsewhere waits for it, so the
  // tray shows the new state when this returns.
  platform::gui::run_on_main_and_wait([&] {
    panic_boundary([&] {
      if (AppTray* tray = app.tray()) tray->show(snapshot.status_line, snapshot.phase, snapshot.paused);
    });
  });
  app.emit_json_text("state", serialize_status_snapshot(snapshot));
}

void set_paused_flag(Engine& engine, bool paused) {
  engine.settings.update([&](Settings& s) { s.paused = paused; });
  save_settings(engine);
  engine.app.publish_state(engine);
  if (!paused) engine.loop.send(LoopMessage::sync_now);
}

namespace {

// Ends the main loop with 0: what the program does once its last heartbeat is over.
std::function<void()> exit_with_zero(Application& app) {
  return [&app] { platform::gui::post_to_main([&app] { app.exit(0); }); };
}

}  // namespace

void quit_app(Application& app) {
  // A start from now on waits for this instance to end rather than handing over to it.
  app.stop_handovers();
  // The last heartbeat is awaited on the run time, without freezing the window or the tray.
  app.backend().quit(exit_with_zero(app));
}

Status restart_app(Application& app, const std::filesystem::path& executable) {
  // What can be known before the end: once the program has ended, a start that fails leaves nothing.
  if (::access(executable.c_str(), X_OK) != 0) {
    return fail(ErrorKind::io, "start " + executable.string() + ": " + std::strerror(errno));
  }
  if (!app.backend().restart(executable, exit_with_zero(app))) {
    return fail(ErrorKind::io, "Vigil is already quitting");
  }
  platform::gui::post_to_main([&app] { app.stop_handovers(); });
  return {};
}

}  // namespace vigil::app
