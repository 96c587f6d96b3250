#pragma once
// The one window, "main", which hosts the web UI. It is built on demand, hidden and themed
// before it is first shown; closing it destroys it while the program keeps running.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vigil::platform::gui {
class WebViewWindow;
}

namespace vigil::app {

class Application;

// Restores, shows and focuses the window, building it from the first window configuration
// when it does not exist. Failures are absorbed.
void show_main_window(Application& app);

// "light" and "dark" fix the window's theme; any other text lets it follow the system.
void apply_theme(platform::gui::WebViewWindow& window, std::string_view theme);

// The dashboard page for a dashboard base address: same scheme, host and port, path "/vigil".
Result<std::string> dashboard_page_url(std::string_view dashboard_base);

// Opens the dashboard page in the default browser; a failure is dropped.
void open_dashboard_page(Application& app);

}  // namespace vigil::app
