#include "app/shell/desktop.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "app/context/app_context.hpp"
#include "app/local/claude_hook.hpp"
#include "app/local/claude_hook_commands.hpp"
#include "app/local/limits_commands.hpp"
#include "app/local/local_commands.hpp"
#include "app/shell/account_commands.hpp"
#include "app/shell/application.hpp"
#include "app/shell/backend.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/images.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/publication.hpp"
#include "app/shell/runtime.hpp"
#include "app/shell/setup.hpp"
#include "app/shell/spawn.hpp"
#include "app/shell/sync_start.hpp"
#include "app/shell/update_wiring.hpp"
#include "app/sync/app_start.hpp"
#include "app/sync/data_folder.hpp"
#include "app/sync/engine.hpp"
#include "app/sync/preview_commands.hpp"
#include "app/update/self_update.hpp"
#include "app/update/update_commands.hpp"
#include "base/panic.hpp"
#include "collector/collector.hpp"
#include "collector/store.hpp"
#include "platform/folders.hpp"
#include "platform/gui/toolkit.hpp"
#include "platform/quit_signals.hpp"
#include "platform/self_restart.hpp"
#include "platform/single_instance.hpp"

namespace vigil::app {
namespace {

constexpr int kPanicExitCode = 101;

// Carries the quit signals to the application, which exists only later: a signal that comes
// first is kept until it does. Main thread only.
class QuitRelay {
 public:
  void ask() {
    asked_ = true;
    if (quit_) panic_boundary(quit_);
  }
  void connect(std::function<void()> quit) {
    quit_ = std::move(quit);
    if (quit_ && asked_) panic_boundary(quit_);
  }

 private:
  std::function<void()> quit_;
  bool asked_ = false;
};

std::string working_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

// How the desktop program ended: its exit code, and the program to start in its place (an
// installed update) once everything of this one has gone.
struct DesktopEnd {
  int code = 0;
  std::optional<std::filesystem::path> successor;
};

DesktopEnd start_desktop(const std::vector<std::string>& args) {
  install_terminate_handler();
  app_start_ms();

  // The quit path comes before anything that takes time: a quit signal from here on, and one the
  // executable held back while it loaded this library, is handled on the main thread, before the
  // work queued there. One that comes before the application exists waits for it.
  auto quit = std::make_shared<QuitRelay>();
  if (auto caught = platform::gui::on_quit_signal([quit] { quit->ask(); }); !caught) {
    panic("error while building Harborlume Vigil: " + caught.error().message);
  }
  platform::release_quit_signals();

  auto backend = Backend::create({.workers = 2, .blocking_threads = 4}, program_http_options());
  if (!backend) panic(backend.error().message);

  const auto context = context::build_app_context_on_thread(context::compiled_assets());

  // Building the application: the single-instance check comes first, so a second start hands
  // over and ends before it touches the display or any file of the running instance.
  std::unique_ptr<platform::InstanceLock> instance;
  if (auto roaming = platform::roaming_app_data_dir()) {
    const auto data_dir = *roaming / context::kIdentifier;
    const auto dir = platform::single_instance_dir(data_dir);
    const std::string name(context::kIdentifier);
    auto claim = platform::claim_single_instance(dir, name, {args, working_dir()});
    if (!claim) {
      panic("error while building Harborlume Vigil: " +
            instance_lock_failure(data_dir, platform::instance_lock_path(dir, name), claim.error().message));
    }
    if (std::holds_alternative<platform::HandedOver>(*claim)) return {};
    instance = std::move(std::get<std::unique_ptr<platform::InstanceLock>>(*claim));
  }
  if (auto shown =
          platform::gui::init_toolkit(std::string(context::kIdentifier), std::string(context::kProductName));
      !shown) {
    panic("error while building Harborlume Vigil: " + shown.error().message);
  }
  platform::gui::set_default_window_icon(images::app_icon());

  Application app(context, **backend);
  quit->connect([&app] { quit_app(app); });
  register_shell_commands(app.commands(), app);
  register_account_commands(app.commands(), app, system_sign_in_deps(app.runtime()));
  const auto post_blocking = [&app](std::function<void()> job) {
    app.runtime().post_blocking(std::move(job));
  };
  local::register_local_commands(app.commands(), {[&app] { return app.data_dir(); }, post_blocking});
  // One Codex probe cache for the process: the usage-limits command and the heartbeat share it.
  const auto codex_probe = std::make_shared<local::CodexProbeCache>();
  local::register_limits_commands(
      app.commands(), {[&app] { return app.data_dir(); }, post_blocking, local::LimitsSources{codex_probe}});
  // Claude Code's status-line hook: its commands and its start-up job share one hook, so its jobs
  // take turns.
  const auto claude_hook = std::make_shared<local::ClaudeHook>(local::system_hook_places());
  local::register_claude_hook_commands(
      app.commands(),
      {.data_dir = [&app] { return app.data_dir(); }, .post_blocking = post_blocking, .hook = claude_hook});

  register_preview_commands(app.commands(), [&app](std::move_only_function<void(Collector&)> job) {
    if (auto engine = app.managed_engine()) engine->collector.send(std::move(job));
  });
  const auto update_deps = make_update_deps(app);
  update::register_update_commands(app.commands(), update_deps);

  platform::gui::post_to_main([&app, &args, claude_hook, codex_probe, update_deps] {
    // Asked to quit before the engine existed: the program ends without building it.
    if (app.backend().quitting()) return;
    const bool ok = panic_boundary([&] {
      StartupTasks tasks;
      // Never waited for, and its outcome never looked at.
      tasks.claude_hook_job = [&app, claude_hook] {
        app.runtime().post_blocking([claude_hook, dir = app.data_dir()] { claude_hook->start_up(dir); });
      };
      tasks.update_task = [&app, update_deps] {
        spawn(app.runtime(), update::auto_update_task(update_deps));
      };
      tasks.start_sync = [&app, codex_probe](std::shared_ptr<Engine> engine, LoopReceiver loop) {
        start_sync_loop(app, std::move(engine), std::move(loop), codex_probe);
      };
      if (auto done = setup(app, args, std::move(tasks)); !done)
        panic("Failed to setup app: " + done.error().message);
    });
    if (!ok) app.exit(kPanicExitCode);
  });
  // Queued after setup, so a hand-over never finds the application half set up. The running
  // instance only shows its window; what the later start handed over is not looked at.
  if (instance) {
    // The listener's thread is a thread boundary like any other: a panic there is reported, not
    // the end of the program.
    instance->listen([&app](const platform::Handoff&) {
      panic_boundary([&app] {
        platform::gui::post_to_main([&app] { panic_boundary([&] { show_main_window(app); }); });
      });
    });
    app.manage_instance(std::move(instance));
  }
  const int code = app.run();  // takes no more hand-overs once the main loop ended
  // The application is about to go. A quit signal from here on is only noted, and the start of a
  // successor (an installed update) asks for it at its last moment.
  quit->connect(nullptr);
  // Tasks still on the run time may reach the application (a publication): everything they run
  // on ends before the application does.
  (*backend)->shutdown();
  return {code, (*backend)->successor()};
}

// Starts the installed update in this process's place; answers only when that failed, having
// said why, or when a quit signal came while the program ended (the user asked it to go, not to
// restart). The update stays installed: the next start runs it.
void start_successor(const std::filesystem::path& program) {
  const Error why = platform::restart_as(program);
  if (why.kind == ErrorKind::cancelled) return;
  std::fprintf(stderr, "vigil: the installed update could not be started: %s\n", why.message.c_str());
}

}  // namespace

int run_desktop(const std::vector<std::string>& args) noexcept {
  configure_sqlite();  // before any store opens or thread starts
  try {
    const DesktopEnd end = start_desktop(args);
    if (end.successor) start_successor(*end.successor);
    return end.code;
  } catch (...) {
    report_panic(describe_panic(std::current_exception()));
    return kPanicExitCode;
  }
}

}  // namespace vigil::app
