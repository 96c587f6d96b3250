#pragma once
// The one-time start-up step, run on the main thread once the main loop is ready.
#include <functional>
#include <string>
#include <vector>

#include "app/sync/settings.hpp"
#include "base/result.hpp"

namespace vigil::app {

class Application;

// Resolves the application data directory (else "unknown path"), installs the panic log, loads
// and repairs the settings and saves them, and shows the main window unless "--minimized" is
// among `args`. An error ends the program: the caller panics with "Failed to setup app: ".
Status setup(Application& app, const std::vector<std::string>& args);

// The repairs made at every start: both service addresses back to the built-in ones when
// either fails the address check; start at login registered once (a failure of
// `enable_autostart` is ignored and not retried); consent implied by a stored account.
void repair_settings(Settings& settings, const std::function<void()>& enable_autostart);

// Whether any argument is exactly "--minimized".
bool has_minimized_flag(const std::vector<std::string>& args);

}  // namespace vigil::app
