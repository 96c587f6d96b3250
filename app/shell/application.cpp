/*
 * Connects the page to the program. handle_message checks each script message for the page key and
 * reads its command. It passes the command through the access gate, then dispatches it to the
 * command registry with a reply that resolves or rejects the page's promise. The web engine, made
 * on first use, serves the program's assets through its own scheme, and events reach the main
 * window as scripts posted to the main thread. The instance lock, tray, windows and web engine are
 * owned here and released in the order the destructor and member order fix.
 */
#include "app/shell/application.hpp"

#include "app/context/page_message.hpp"

#include <cstdio>

#include "app/context/permissions.hpp"
#include "app/shell/bridge.hpp"
#include "app/shell/tray.hpp"
#include "app/sync/engine.hpp"
#include "base/panic.hpp"
#include "platform/folders.hpp"
#include "platform/gui/toolkit.hpp"
#include "platform/gui/webview.hpp"
#include "platform/single_instance.hpp"

namespace vigil::app {
namespace gui = platform::gui;

namespace {

constexpr std::string_view kMainLabel = "main";

gui::SchemeResponse to_scheme_response(context::AssetResponse r) {
  return gui::SchemeResponse{r.status, std::move(r.content_type), std::move(r.body), std::move(r.headers)};
}

}  // namespace

// Each Application gets a new page key, which page_key() hands to the bridge script for every page
// it loads.
Application::Application(const context::AppContext& context, Backend& backend)
    : context_(context),
      backend_(backend),
      assets_(context.assets, context.config.security.csp, std::string(context::kAssetOrigin),
              context::random_u64),
      page_key_(new_page_key()) {}

// Hand-overs stop first, so no later start talks to an instance that is going; the lock itself
// goes last, as `instance_` is the first member.
Application::~Application() {
  stop_handovers();
  tray_.reset();
  // Windows go before the web context they were made from.
  main_window_.reset();
  web_engine_.reset();
}

int Application::run() {
  gui::run_main_loop();
  // Again here, as the loop may also have ended without a quit.
  stop_handovers();
  return exit_code_;
}

void Application::exit(int code) {
  exit_code_ = code;
  gui::quit_main_loop();
}

const std::filesystem::path& Application::data_dir() const {
  if (!data_dir_) panic("the application data directory is not known yet");
  return *data_dir_;
}

Engine& Application::engine() {
  // The back end keeps the engine until the program's end, after the last command has run.
  Engine* engine = backend_.engine().get();
  if (engine == nullptr) panic("state() called before manage() for vigil::app::Engine");
  return *engine;
}

void Application::manage_instance(std::unique_ptr<platform::InstanceLock> instance) {
  instance_ = std::move(instance);
}

void Application::stop_handovers() {
  if (instance_) instance_->stop_listening();
}

void Application::manage_tray(std::unique_ptr<AppTray> tray) {
  tray_ = std::move(tray);
}

gui::WebViewWindow* Application::main_window() {
  // A window the user closed but that was not yet forgotten counts as none.
  return main_window_ && main_window_->alive() ? main_window_.get() : nullptr;
}

void Application::set_main_window(std::unique_ptr<gui::WebViewWindow> window) {
  main_window_ = std::move(window);
}

void Application::forget_closed_main_window() {
  if (main_window_ && !main_window_->alive()) main_window_.reset();
}

gui::WebEngine& Application::web_engine() {
  // Its data and cache folders lie under data_dir, so a first call before set_data_dir panics.
  if (!web_engine_) {
    web_engine_ = std::make_unique<gui::WebEngine>(gui::WebEngineOptions{
        std::string(context::kAssetScheme), platform::web_view_data_folder(data_dir()),
        platform::web_view_cache_folder(data_dir()), [this](const gui::SchemeRequest& req) {
          if (req.host != context::kAssetHost) {
            return gui::SchemeResponse{404, "text/plain", "not found", {}};
          }
          // Preset to 500 so that a request whose serving panic_boundary cuts short still gets an
          // answer.
          gui::SchemeResponse resp{500, "text/plain", "internal error", {}};
          panic_boundary([&] { resp = to_scheme_response(assets_.serve(req.target)); });
          return resp;
        }});
  }
  return *web_engine_;
}

void Application::emit(std::string_view event, const Json& payload) {
  // Compact, non-ASCII kept as is, and invalid UTF-8 replaced instead of throwing.
  emit_json_text(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Application::emit_json_text(std::string_view event, std::string payload_json) {
  // The script is built on the calling thread; the window is looked up only on the main thread,
  // and with no live window the event is dropped.
  gui::post_to_main([this, script = event_delivery_script(event, payload_json)] {
    if (auto* w = main_window()) w->evaluate(script);
  });
}

void Application::handle_message(std::string_view label, gui::ScriptMessage message, gui::ScriptReply reply) {
  context::PageMessage msg = context::read_page_message(message.json);
  if (msg.key != page_key_) {
    // Not sent by the bridge this program put into the page: no answer at all. The key itself
    // is never printed.
    std::fprintf(stderr, "vigil: dropped a message from a page of window \"%.*s\" without its page key\n",
                 static_cast<int>(label.size()), label.data());
    return;
  }
  if (!msg.command) {
    reply.reject("invalid message");
    return;
  }
  const std::string command = std::move(*msg.command);
  Json args = std::move(msg.args);

  if (auto allowed = context::check_access(context_.access.access, command, label, message.page_uri);
      !allowed) {
    reply.reject(allowed.error().message);
    return;
  }

  // Shared so that every copy of the reply callback reaches the one ScriptReply, whenever the
  // command answers.
  auto shared_reply = std::make_shared<gui::ScriptReply>(std::move(reply));
  context::CommandCall call(command, std::move(args),
                            context::CommandReply([shared_reply](Result<std::string> answer) {
                              if (answer) {
                                shared_reply->resolve(std::move(*answer));
                              } else {
                                shared_reply->reject(std::move(answer.error().message));
                              }
                            }));
  // An unknown command answers through the same reply, so the page's promise is rejected rather
  // than left waiting.
  if (!commands_.dispatch(call))
    call.reply().error(Error{ErrorKind::not_found, "Command " + command + " not found"});
}

}  // namespace vigil::app
