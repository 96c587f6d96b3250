#include "app/shell/update_wiring.hpp"

#include <memory>
#include <utility>

#include "app/shell/application.hpp"
#include "app/shell/publication.hpp"
#include "app/sync/engine.hpp"
#include "platform/self_restart.hpp"

namespace vigil::app {

update::UpdateDeps make_update_deps(Application& app) {
  // The slot calls this under its own lock; it only copies into the status (the status lock is
  // taken after the slot's, and nothing takes them the other way round).
  auto show = [&app](const update::UpdateShown& shown) {
    auto engine = app.managed_engine();
    if (!engine) return;
    engine->status.with([&](SyncStatus& status) {
      status.update.reset();
      if (shown.update) status.update = UpdateInfo{shown.update->version, shown.update->notes};
      status.update_progress = shown.progress;
    });
  };
  return update::UpdateDeps{
      .io = &app.runtime().io(),
      .slot = std::make_shared<update::UpdateSlot>(std::move(show)),
      .updater_settings =
          [&app] {
            auto engine = app.managed_engine();
            return update::compiled_updater_settings(engine ? client_snapshot(*engine).http : nullptr);
          },
      .publish_state =
          [&app] {
            if (auto engine = app.managed_engine()) publish_state(app, *engine);
          },
      .auto_update_enabled =
          [&app] {
            auto engine = app.managed_engine();
            return engine && engine->settings.update([](const Settings& s) { return s.auto_update; });
          },
      .running_executable = [] { return platform::running_executable(); },
      .restart = [&app](const std::filesystem::path& executable) { return restart_app(app, executable); },
  };
}

}  // namespace vigil::app
