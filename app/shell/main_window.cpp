#include "app/shell/main_window.hpp"

#include <curl/curl.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "app/context/permissions.hpp"
#include "app/shell/application.hpp"
#include "app/shell/bridge.hpp"
#include "app/shell/page_reload_limit.hpp"
#include "app/shell/server_address.hpp"
#include "app/sync/engine.hpp"
#include "base/panic.hpp"
#include "platform/gui/toolkit.hpp"
#include "platform/gui/webview.hpp"
#include "platform/opener.hpp"

namespace vigil::app {
namespace gui = platform::gui;

namespace {

#ifdef VIGIL_DEVTOOLS
constexpr bool kDevtools = true;
#else
constexpr bool kDevtools = false;
#endif

std::string_view loss_reason(gui::WebProcessEnd why) {
  switch (why) {
    case gui::WebProcessEnd::crashed:
      return "crashed";
    case gui::WebProcessEnd::exceeded_memory_limit:
      return "exceeded its memory limit";
    case gui::WebProcessEnd::ended_by_request:
      break;
  }
  return "was ended on request";
}

// The page gets everything from the back end when it loads, as at start, and where the reader was
// from the session storage the view keeps, so loading it again brings the window back whole; a
// page that keeps losing its process is given up on, in words in the window, until the user asks
// for it again.
void handle_page_loss(Application& app, const std::shared_ptr<PageReloadLimit>& limit,
                      gui::WebProcessEnd why) {
  const bool reload = limit->reload_after_loss();
  const std::string line =
      reload ? fmt::format("vigil: the window's web process {}; loading its page again\n", loss_reason(why))
             : fmt::format(
                   "vigil: the window's web process {}, {} times within {} s; its page is not loaded again\n",
                   loss_reason(why), kPageLossLimit, kPageLossSpan.count());
  std::fputs(line.c_str(), stderr);
  // Out of WebKit's own handling of the loss before the view is touched again.
  gui::post_to_main([&app, limit, reload] {
    panic_boundary([&] {
      auto* window = app.main_window();
      if (window == nullptr) return;
      if (reload) {
        window->reload();
        return;
      }
      window->show_notice(
          fmt::format("This window stopped working {} times within {} seconds, so it is no longer "
                      "reloaded on its own. Vigil itself keeps running.",
                      kPageLossLimit, kPageLossSpan.count()),
          "Reload the window", [&app, limit] {
            limit->forget();
            if (auto* w = app.main_window()) w->reload();
          });
    });
  });
}

std::unique_ptr<gui::WebViewWindow> build_main_window(Application& app, const context::WindowConfig& cfg) {
  gui::WindowOptions o;
  o.title = cfg.title;
  o.width = static_cast<int>(std::lround(cfg.width));
  o.height = static_cast<int>(std::lround(cfg.height));
  o.min_width = static_cast<int>(std::lround(cfg.min_width));
  o.min_height = static_cast<int>(std::lround(cfg.min_height));
  o.center = cfg.center;
  o.resizable = cfg.resizable;
  o.background = {cfg.background_color.red, cfg.background_color.green, cfg.background_color.blue,
                  cfg.background_color.alpha};
  o.url = std::string(context::kAssetOrigin) + "/" + cfg.url;
  o.init_script = bridge_script(app.page_key());
  o.message_handler = std::string(kBridgeMessageHandler);
  o.devtools = kDevtools;
  o.on_message = [&app, label = cfg.label](gui::ScriptMessage message, gui::ScriptReply reply) {
    // A panic leaves the call unanswered; the page's other calls carry on.
    panic_boundary([&] { app.handle_message(label, std::move(message), std::move(reply)); });
  };
  o.allow_navigation = [](std::string_view uri) { return context::is_local_page(uri); };
  // Web, mail and phone addresses go to the user's programs for them; nothing else is opened.
  o.on_new_window = [](std::string_view uri) {
    [[maybe_unused]] auto opened = platform::open_url(std::string(uri));
  };
  o.on_web_process_ended = [&app, limit = std::make_shared<PageReloadLimit>()](gui::WebProcessEnd why) {
    panic_boundary([&] { handle_page_loss(app, limit, why); });
  };
  o.on_destroyed = [&app] { gui::post_to_main([&app] { app.forget_closed_main_window(); }); };
  return std::make_unique<gui::WebViewWindow>(app.web_engine(), std::move(o));
}

}  // namespace

void apply_theme(gui::WebViewWindow& window, std::string_view theme) {
  window.set_theme(theme == "light"  ? gui::WindowTheme::light
                   : theme == "dark" ? gui::WindowTheme::dark
                                     : gui::WindowTheme::follow_system);
}

void show_main_window(Application& app) {
  if (auto* window = app.main_window()) {
    window->unminimize();
    window->show();
    window->focus();
    return;
  }
  const auto& windows = app.context().config.windows;
  if (windows.empty()) return;
  auto window = build_main_window(app, windows.front());
  // Themed while still hidden, so it never shows in the wrong colours.
  apply_theme(*window, app.engine().settings.snapshot().theme);
  window->show();
  window->focus();
  app.set_main_window(std::move(window));
}

Result<std::string> dashboard_page_url(std::string_view dashboard_base) {
  auto checked = check_server_address(dashboard_base);
  if (!checked) return checked;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  char* text = nullptr;
  if (!url || curl_url_set(url.get(), CURLUPART_URL, checked->c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_PATH, "/vigil", 0) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) {
    return fail(ErrorKind::invalid_input, "That is not a valid URL.");
  }
  std::string out(text);
  curl_free(text);
  return out;
}

void open_dashboard_page(Application& app) {
  if (auto url = dashboard_page_url(app.engine().settings.snapshot().dashboard_url)) {
    [[maybe_unused]] auto opened = platform::open_url(*url);
  }
}

}  // namespace vigil::app
