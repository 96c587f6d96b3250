#include "app/shell/entry.hpp"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <variant>

#include "app/context/app_context.hpp"
#include "app/local/limits_commands.hpp"
#include "app/local/local_commands.hpp"
#include "app/shell/application.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/images.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/runtime.hpp"
#include "app/shell/setup.hpp"
#include "app/shell/status_line.hpp"
#include "app/sync/app_start.hpp"
#include "base/panic.hpp"
#include "platform/folders.hpp"
#include "platform/gui/toolkit.hpp"
#include "platform/single_instance.hpp"

namespace vigil::app {
namespace {

constexpr int kPanicExitCode = 101;

std::string working_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

int run_desktop(const std::vector<std::string>& args) {
  install_terminate_handler();
  app_start_ms();

  auto runtime = Runtime::create({.workers = 2, .blocking_threads = 4});
  if (!runtime) panic(runtime.error().message);

  const auto context = context::build_app_context_on_thread(context::compiled_assets());

  // Building the application: the single-instance check comes first, so a second start hands
  // over and ends before it touches the display or any file of the running instance.
  std::unique_ptr<platform::InstanceLock> instance;
  if (auto roaming = platform::roaming_app_data_dir()) {
    const auto dir = platform::single_instance_dir(*roaming / context::kIdentifier);
    auto claim =
        platform::claim_single_instance(dir, std::string(context::kIdentifier), {args, working_dir()});
    if (!claim) panic("error while building Harborlume Vigil: " + claim.error().message);
    if (std::holds_alternative<platform::HandedOver>(*claim)) return 0;
    instance = std::move(std::get<std::unique_ptr<platform::InstanceLock>>(*claim));
  }
  if (auto shown =
          platform::gui::init_toolkit(std::string(context::kIdentifier), std::string(context::kProductName));
      !shown) {
    panic("error while building Harborlume Vigil: " + shown.error().message);
  }
  platform::gui::set_default_window_icon(images::app_icon());

  Application app(context, **runtime);
  register_shell_commands(app.commands(), app);
  app::local::register_local_commands(app.commands(), {[&app] { return app.data_dir(); },
                                                       [&runtime = **runtime](std::function<void()> job) {
                                                         runtime.post_blocking(std::move(job));
                                                       }});
  app::local::register_limits_commands(
      app.commands(),
      {[&app] { return app.data_dir(); },
       [&runtime = **runtime](std::function<void()> job) { runtime.post_blocking(std::move(job)); },
       app::local::LimitsSources{std::make_shared<app::local::CodexProbeCache>()}});

  platform::gui::post_to_main([&app, &args] {
    const bool ok = panic_boundary([&] {
      if (auto done = setup(app, args); !done) panic("Failed to setup app: " + done.error().message);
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
  }
  const int code = app.run();
  instance.reset();  // no more hand-overs for an application that is going away
  // Tasks still on the run time may reach the application (a publication); they end before it.
  runtime->reset();
  return code;
}

}  // namespace

int run_program(const std::vector<std::string>& args) {
  if (args.size() >= 2 && args[1] == "--claude-statusline") {
    return run_status_line_mode(args.size() >= 3 ? std::optional<std::string>(args[2]) : std::nullopt);
  }
  try {
    return run_desktop(args);
  } catch (...) {
    report_panic(describe_panic(std::current_exception()));
    return kPanicExitCode;
  }
}

}  // namespace vigil::app
