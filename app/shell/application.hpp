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
#include "app/shell/backend.hpp"
#include "app/shell/runtime.hpp"
#include "base/json.hpp"

namespace vigil::platform {
class InstanceLock;
}  // namespace vigil::platform

namespace vigil::platform::gui {
class WebEngine;
class WebViewWindow;
class ScriptReply;
struct ScriptMessage;
}  // namespace vigil::platform::gui

namespace vigil::app {

struct Engine;
class AppTray;

class Application {
 public:
  Application(const context::AppContext& context, Backend& backend);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  const context::AppContext& context() const { return context_; }
  Backend& backend() { return backend_; }
  Runtime& runtime() { return backend_.runtime(); }
  context::CommandRegistry& commands() { return commands_; }

  // Runs the main loop until `exit`; then later starts no longer hand over to this instance.
  // Answers the exit code. What the program runs on ends after (Backend::shutdown).
  int run();
  // Ends the main loop with this code. Closing windows never ends the program; only this does.
  void exit(int code);

  // The application data directory, known once setup resolved it.
  void set_data_dir(std::filesystem::path dir) { data_dir_ = std::move(dir); }
  const std::filesystem::path& data_dir() const;

  // The engine, which setup hands to the back end before anything can ask for it. `engine`
  // before that is a panic; `managed_engine` answers null.
  Engine& engine();
  std::shared_ptr<Engine> managed_engine() const { return backend_.engine(); }

  // The single-instance lock, held until the application is gone: a later start waits for it
  // once hand-overs have stopped.
  void manage_instance(std::unique_ptr<platform::InstanceLock> instance);
  // Later starts no longer hand over to this instance, which is quitting: they start anew once it
  // has ended. Called when quitting begins, and when the main loop ends whatever ended it.
  void stop_handovers();

  // The tray, registered by setup once it is built; null before (and without one).
  void manage_tray(std::unique_ptr<AppTray> tray);
  AppTray* tray() { return tray_.get(); }

  // The window "main" while it exists (the user may close it at any time).
  platform::gui::WebViewWindow* main_window();
  void set_main_window(std::unique_ptr<platform::gui::WebViewWindow> window);
  // Releases the window object once the user closed it (a live window is kept).
  void forget_closed_main_window();
  // The web context every window shares, created with the first window.
  platform::gui::WebEngine& web_engine();

  // Sends an event with its JSON payload to every window; callable from any thread.
  void emit(std::string_view event, const Json& payload);
  // The same with the payload already written as JSON text.
  void emit_json_text(std::string_view event, std::string payload_json);

  // The key the bridge script puts into every page the program loads; a message from a page
  // must carry it.
  const std::string& page_key() const { return page_key_; }

  // One message from the page of window `label`: the access gate, then the command registry. A
  // message without the page key is dropped unanswered, with a line on standard error.
  void handle_message(std::string_view label, platform::gui::ScriptMessage message,
                      platform::gui::ScriptReply reply);

 private:
  // First, so that the lock is the last thing the application lets go of.
  std::unique_ptr<platform::InstanceLock> instance_;
  const context::AppContext& context_;
  Backend& backend_;
  context::CommandRegistry commands_;
  context::AssetServer assets_;
  std::string page_key_;
  std::optional<std::filesystem::path> data_dir_;
  std::unique_ptr<AppTray> tray_;
  std::unique_ptr<platform::gui::WebEngine> web_engine_;
  std::unique_ptr<platform::gui::WebViewWindow> main_window_;
  int exit_code_ = 0;
};

}  // namespace vigil::app
