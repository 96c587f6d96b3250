#include "app/shell/setup.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/api/client.hpp"
#include "app/api/price_refresh.hpp"
#include "app/context/app_config.hpp"
#include "app/shell/application.hpp"
#include "app/shell/interrupted_writes.hpp"
#include "app/shell/login_item.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/panic_log.hpp"
#include "app/shell/private_files.hpp"
#include "app/shell/publication.hpp"
#include "app/shell/server_address.hpp"
#include "app/shell/spawn.hpp"
#include "app/shell/tray.hpp"
#include "app/sync/device_token.hpp"
#include "base/panic.hpp"
#include "base/utf8.hpp"
#include "collector/collector.hpp"
#include "collector/insights/prices.hpp"
#include "collector/outbox.hpp"
#include "platform/credentials.hpp"
#include "platform/folders.hpp"
#include "platform/gui/toolkit.hpp"
#include "platform/quit_signals.hpp"

namespace vigil::app {

namespace {

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// The downloaded price list replaces the built-in one when it reads; anything wrong with it
// leaves the built-in list in force, silently.
void load_downloaded_prices(const std::filesystem::path& data_dir) {
  auto text = read_text_file(data_dir / "prices.json");
  if (!text || !is_valid_utf8(*text)) return;
  if (auto list = build_price_list(*text)) replace_price_list(std::move(*list));
}

// Keeps prices.json fresh for the program's lifetime; a list it downloads replaces the one read
// from the file at start, never the reverse.
void start_price_refresh(Application& app, const std::shared_ptr<Engine>& engine) {
  spawn(app.runtime(),
        api::refresh_prices(api::PriceRefresh{engine->data_dir, [engine] { return client_snapshot(*engine); },
                                              [](std::string_view json_text) -> Status {
                                                VIGIL_TRY_ASSIGN(auto list, build_price_list(json_text));
                                                replace_price_list(std::move(list));
                                                return {};
                                              }}));
}

}  // namespace

// Test builds only: the roots named by VIGIL_TEST_ROOTS_FILE are trusted in place of the
// system's, so the journey test reaches its fake service with verification still on.
api::HttpOptions program_http_options() {
  api::HttpOptions options;
#ifdef VIGIL_TEST_ROOTS
  if (const char* file = std::getenv("VIGIL_TEST_ROOTS_FILE"); file != nullptr && *file != '\0') {
    if (auto pem = read_text_file(file)) options.test_roots_pem = std::move(*pem);
  }
#endif
  return options;
}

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

Result<StartedEngine> start_engine(StartupEnvironment env) {
  const auto& dir = env.data_dir;
  VIGIL_TRY_ASSIGN(Settings settings, load_settings(dir, env.app.log_line));
  repair_settings(settings, env.enable_autostart);
  write_settings(settings, dir);

  auto http = env.http;
  if (!http) {
    VIGIL_TRY_ASSIGN(http, api::HttpClient::create(program_http_options()));
  }
  // A client for the stored addresses, else for the built-in ones (the settings keep theirs).
  auto client = api::build_api_client(settings.dashboard_url, settings.ingest_url, http);
  if (!client)
    client = api::build_api_client(context::kDefaultDashboardUrl, context::kDefaultIngestUrl, http);
  if (!client) return std::unexpected(client.error());

  std::optional<std::string> token;
  std::optional<Error> token_unread;
  // The run's one prompt to unlock the keyring, where one is needed: for the sign-in's token when the
  // settings name a device, else (or when that needed none) for the entries still to go.
  auto prompt = platform::UnlockPrompt::allowed;
  if (settings.device_id) {
    // Without the token the program is signed out; the window says why when the keyring didn't answer
    // (locked, out of reach), where a missing entry is a sign-out. Of the device's items, only the one
    // that holds the token the record names is its sign-in (device_token.hpp).
    auto items = env.credentials->read(std::string(context::kIdentifier), *settings.device_id, prompt);
    // Answered or dismissed, the prompt was the run's one; after a quit, no other comes.
    if ((items && items->locked > 0) || (!items && items.error().kind == ErrorKind::cancelled))
      prompt = platform::UnlockPrompt::never;
    const Result<DeviceToken> read =
        items ? pick_device_token(settings, *items) : Result<DeviceToken>(std::unexpected(items.error()));
    if (read) {
      token = read->token;
      // The device's other items go below, with the listed entries, if the keyring lets them.
      if (read->stale) list_entry_to_remove(settings, *settings.device_id);
    } else {
      token_unread = read.error();
    }
  }

  VIGIL_TRY_ASSIGN(Collector collector, open_collector(dir, settings.lookback_days, false));

  // A new device, a sign-in whose own reset failed, or a token other than the one the store was
  // reset for (whatever put it in the keyring): everything is to be uploaded again. Done before
  // the collector thread and the sync loop exist, so no scan or upload sees the old sent marks;
  // only a successful reset is recorded, so a failed one runs again at the next start (and the
  // sign-in's texts wait for it meanwhile).
  if (start_needs_store_reset(settings, token) &&
      reset_store(collector, token ? token_fingerprint(*token) : std::string())) {
    record_store_reset(settings, token);
    write_settings(settings, dir);
  }

  auto [loop_sender, loop_receiver] = make_loop_channel(env.io);
  auto collector_thread = start_collector_thread(std::move(collector));
  if (!collector_thread) panic(collector_thread.error().message);

  auto engine = std::make_shared<Engine>(
      EngineParts{dir, std::move(env.app), std::move(collector_thread->sender), std::move(loop_sender),
                  std::move(env.credentials), std::move(settings), std::move(token), std::move(*client),
                  std::move(token_unread)});
  // Entries whose tokens are over and that the keyring kept in an earlier run go now if it lets them
  // (nothing holds the sign-in gate yet); one it still keeps is shown once the window asks.
  [[maybe_unused]] const bool removed = remove_listed_keyring_entries(*engine, prompt);
  load_downloaded_prices(dir);
  return StartedEngine{std::move(engine), std::move(loop_receiver), std::move(collector_thread->thread)};
}

Status setup(Application& app, const std::vector<std::string>& args, StartupTasks tasks) {
  auto roaming = platform::roaming_app_data_dir();
  if (!roaming) return fail(ErrorKind::io, "unknown path");
  const auto dir = *roaming / context::kIdentifier;
  app.set_data_dir(dir);
  // The folder holds the user's history and sign-in details: theirs alone (an older, looser
  // folder is tightened).
  make_private_dir(dir);
  remove_interrupted_writes(dir);

  install_panic_log(dir);

  AppHandle handle{
      [&app](Engine& engine) { publish_state(app, engine); },
      [] { return login_item_enabled(); },
      [&app] { platform::gui::post_to_main([&app] { panic_boundary([&] { show_main_window(app); }); }); },
      [dir](std::string_view what) { append_log_line(dir, format_log_line(what, system_now())); },
  };
  // The start and a sign-in may wait on the keyring's prompt to unlock, which the user may leave open:
  // a quit ends that wait (the desktop caught the quit signals before the start, and this answers the
  // descriptor that stays readable once one came, whatever the main loop did with it since).
  const Result<int> quit = platform::quit_came_descriptor();
  VIGIL_TRY_ASSIGN(StartedEngine started,
                   start_engine(StartupEnvironment{
                       dir, app.backend().http(), platform::secret_service_store(quit ? *quit : -1),
                       [&dir] { [[maybe_unused]] auto on = enable_login_item(dir); }, std::move(handle),
                       app.runtime().io()}));
  app.backend().adopt(started.engine, std::move(started.collector_thread));
  start_price_refresh(app, started.engine);
  if (tasks.claude_hook_job) tasks.claude_hook_job();
  if (tasks.update_task) tasks.update_task();

  VIGIL_TRY_ASSIGN(auto images, write_tray_images(dir));
  app.manage_tray(std::make_unique<AppTray>(app, std::move(images)));
  // Without a starter the loop's end is dropped, and wake-ups sent to it are dropped too.
  if (tasks.start_sync) tasks.start_sync(started.engine, std::move(started.loop));

  if (!has_minimized_flag(args)) show_main_window(app);
  return {};
}

}  // namespace vigil::app
