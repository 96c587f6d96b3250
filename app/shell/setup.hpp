#pragma once
// The one-time start-up step, run on the main thread once the main loop is ready.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/sync/engine.hpp"
#include "app/sync/loop_channel.hpp"
#include "app/sync/settings.hpp"
#include "base/result.hpp"

namespace asio {
class io_context;
}

namespace vigil::api {
class HttpClient;
struct HttpOptions;
}  // namespace vigil::api

namespace vigil::app {

class Application;

// What setup starts beside the engine, each when its turn comes (an empty one is left out).
using SyncStarter = std::function<void(std::shared_ptr<Engine>, LoopReceiver)>;
struct StartupTasks {
  std::function<void()> claude_hook_job;  // Claude Code's hook check, on the blocking pool
  std::function<void()> update_task;      // the automatic update check
  SyncStarter start_sync;                 // given the engine and the loop channel's receiving end
};

// In order: resolves the application data directory (else "unknown path") and makes it private,
// clears the folders Vigil writes into of what interrupted writes left (interrupted_writes.hpp),
// installs the panic log, starts the engine (start_engine), hands it and its collector thread to
// the back end, starts the price refresh, the hook job and the update task, builds the tray, starts the
// sync loop, and shows the main window unless "--minimized" is among `args`. An error ends the
// program: the caller panics with "Failed to setup app: ".
Status setup(Application& app, const std::vector<std::string>& args, StartupTasks tasks = {});

// What the engine's start needs from outside, so it runs the same in tests.
struct StartupEnvironment {
  std::filesystem::path data_dir;
  // The process's HTTP client; null: a client of the start's own (tests).
  std::shared_ptr<api::HttpClient> http;
  std::shared_ptr<platform::CredentialStore> credentials;
  std::function<void()> enable_autostart;  // registers start at login; failures are its own
  AppHandle app;
  asio::io_context& io;  // where the sync loop will receive its messages
};

struct StartedEngine {
  std::shared_ptr<Engine> engine;
  LoopReceiver loop;                                  // the sync loop's end of the loop channel
  std::unique_ptr<CollectorThread> collector_thread;  // to stop when the program ends
};

// Loads, repairs and saves the settings; reads the sign-in token when a device is stored (why it
// couldn't, when the keyring didn't answer, goes to the engine for the window); opens the store (its
// error ends the start); resets the store's sent marks when the stored sign-in's reset is due
// (start_needs_store_reset: a new device, a sign-in whose own reset failed, or a token from the
// keyring that the last reset was not done for; a failed reset changes nothing and is retried by the
// sync pass and at the next start); starts the collector thread (its failure is a panic); builds the
// engine; removes the keyring entries the settings list as still to go
// (remove_listed_keyring_entries); loads prices.json over the built-in price list when it is valid.
// Besides a sign-in's write, these are the only keyring calls that may have the keyring ask the user
// to unlock it (saves and the quit never do): the token's read, and the entries' removal unless that
// read was refused as locked (the user dismissed the prompt). The entries are in the collection the
// read unlocked, so the run shows one prompt.
Result<StartedEngine> start_engine(StartupEnvironment env);

// The repairs made at every start: both service addresses back to the built-in ones when
// either fails the address check; start at login registered once (a failure of
// `enable_autostart` is ignored and not retried); consent implied by a stored account.
void repair_settings(Settings& settings, const std::function<void()>& enable_autostart);

// The HTTP client settings of this program: the system's roots, and in test builds the roots
// named by VIGIL_TEST_ROOTS_FILE.
api::HttpOptions program_http_options();

// Whether any argument is exactly "--minimized".
bool has_minimized_flag(const std::vector<std::string>& args);

}  // namespace vigil::app
