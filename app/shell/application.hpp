#pragma once
// The application handle: what setup, commands and handlers reach the program through. Lives
// on the main thread for the life of the process; its methods run on the main thread unless
// they say otherwise.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/context/app_context.hpp"
#include "app/context/asset_server.hpp"
#include "app/context/command_registry.hpp"
#include "app/shell/runtime.hpp"
#include "app/sync/settings.hpp"
#include "base/json.hpp"

namespace vigil::platform::gui {
class WebEngine;
class WebViewWindow;
class ScriptReply;
struct ScriptMessage;
}  // namespace vigil::platform::gui

namespace vigil::app {

class Application {
 public:
  Application(const context::AppContext& context, Runtime& runtime);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  const context::AppContext& context() const { return context_; }
  Runtime& runtime() { return runtime_; }
  context::CommandRegistry& commands() { return commands_; }

  // Runs the main loop until `exit`; answers the exit code.
  int run();
  // Ends the main loop with this code. Closing windows never ends the program; only this does.
  void exit(int code);

  // The application data directory, known once setup resolved it.
  void set_data_dir(std::filesystem::path dir) { data_dir_ = std::move(dir); }
  const std::filesystem::path& data_dir() const;

  // The settings, registered by setup. Asking before that is a panic.
  void manage_settings(std::unique_ptr<SettingsStore> settings) { settings_ = std::move(settings); }
  SettingsStore& settings();

  // The window "main" while it exists (the user may close it at any time).
  platform::gui::WebViewWindow* main_window();
  void set_main_window(std::unique_ptr<platform::gui::WebViewWindow> window);
  // Releases the window object once the user closed it (a live window is kept).
  void forget_closed_main_window();
  // The web context every window shares, created with the first window.
  platform::gui::WebEngine& web_engine();

  // Sends an event with its JSON payload to every window; callable from any thread.
  void emit(std::string_view event, const Json& payload);

  // One message from the page of window `label`: the access gate, then the command registry.
  void handle_message(std::string_view label, platform::gui::ScriptMessage message,
                      platform::gui::ScriptReply reply);

 private:
  const context::AppContext& context_;
  Runtime& runtime_;
  context::CommandRegistry commands_;
  context::AssetServer assets_;
  std::optional<std::filesystem::path> data_dir_;
  std::unique_ptr<SettingsStore> settings_;
  std::unique_ptr<platform::gui::WebEngine> web_engine_;
  std::unique_ptr<platform::gui::WebViewWindow> main_window_;
  int exit_code_ = 0;
};

}  // namespace vigil::app
