#include "app/shell/setup.hpp"

#include <algorithm>

#include "app/context/app_config.hpp"
#include "app/shell/application.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/panic_log.hpp"
#include "app/shell/server_address.hpp"
#include "platform/autostart.hpp"
#include "platform/folders.hpp"

namespace vigil::app {

void repair_settings(Settings& s, const std::function<void()>& enable_autostart) {
  // The ingest address is only looked at when the dashboard address passed.
  if (!check_server_address(s.dashboard_url) || !check_server_address(s.ingest_url)) {
    s.dashboard_url = std::string(context::kDefaultDashboardUrl);
    s.ingest_url = std::string(context::kDefaultIngestUrl);
  }
  if (!s.autostart_initialized) {
    enable_autostart();
    s.autostart_initialized = true;
  }
  if (s.account) s.consent_given = true;
}

bool has_minimized_flag(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--minimized") != args.end();
}

Status setup(Application& app, const std::vector<std::string>& args) {
  auto roaming = platform::roaming_app_data_dir();
  if (!roaming) return fail(ErrorKind::io, "unknown path");
  const auto dir = *roaming / context::kIdentifier;
  app.set_data_dir(dir);

  install_panic_log(dir);

  Settings settings = read_settings(dir);
  repair_settings(settings, [] {
    if (auto exe = platform::current_executable()) {
      [[maybe_unused]] auto enabled = platform::enable_autostart(
          {std::string(context::kIdentifier), std::string(context::kProductName), *exe, {"--minimized"}});
    }
  });
  write_settings(settings, dir);
  app.manage_settings(std::make_unique<SettingsStore>(dir, std::move(settings)));

  if (!has_minimized_flag(args)) show_main_window(app);
  return {};
}

}  // namespace vigil::app
