#pragma once
// An engine for tests: a fresh store in a temporary folder (no assistant folders), a real
// collector thread, an in-memory keyring, an Asio run time turned by the test thread while it waits, and an
// application stand-in that counts publications.
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/sync/engine.hpp"
#include "collector/store.hpp"
#include "platform/credentials.hpp"
#include "support/temp_dir.hpp"

namespace vigil::app::test {

// The current sign-in's token; none while signed out.
inline std::optional<std::string> token_of(Engine& engine) {
  auto session = current_session(engine);
  return session ? std::optional<std::string>(session->token()) : std::nullopt;
}

// A sign-in with `token` becomes the engine's, ending the one before.
inline std::shared_ptr<SignInSession> sign_in_as(Engine& engine, std::string token) {
  auto session = std::make_shared<SignInSession>(std::move(token));
  replace_session(engine, session);
  return session;
}

class EngineHarness {
 public:
  explicit EngineHarness(Settings settings = default_settings(),
                         std::optional<std::string> token = std::nullopt, ToolRoots roots = {})
      : credentials(std::make_shared<platform::MemoryCredentialStore>()) {
    CollectorConfig config;
    config.data_dir = dir.path();
    config.roots = std::move(roots);
    auto collector = open_store(config);
    if (!collector) throw std::runtime_error(collector.error().message);
    auto started = start_collector_thread(std::move(*collector));
    if (!started) throw std::runtime_error(started.error().message);
    collector_thread = std::move(started->thread);
    auto [loop_sender, loop_receiver] = make_loop_channel(io);
    loop.emplace(std::move(loop_receiver));
    AppHandle handle{[this](Engine&) { ++publications; }, [this] { return autostart.load(); }, [] {},
                     [this](std::string_view line) {
                       std::lock_guard lock(log_mutex);
                       log.emplace_back(line);
                     }};
    engine = std::make_shared<Engine>(EngineParts{dir.path(), std::move(handle), std::move(started->sender),
                                                  std::move(loop_sender), credentials, std::move(settings),
                                                  std::move(token), test_client(), std::nullopt});
  }

  static api::ApiClient test_client() {
    auto client = api::build_api_client("https://127.0.0.1:9", "https://127.0.0.1:9");
    if (!client) throw std::runtime_error(client.error().message);
    return *client;
  }

  // Runs a task on the calling thread's turn of the run time until it has its result.
  template <class T>
  T run(asio::awaitable<T> task) {
    auto result = asio::co_spawn(io, std::move(task), asio::use_future);
    while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      io.run_one_for(std::chrono::milliseconds(50));
    }
    return result.get();
  }

  std::optional<std::string> token() { return token_of(*engine); }
  std::shared_ptr<SignInSession> session() { return current_session(*engine); }

  vigil::test::TempDir dir;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::shared_ptr<platform::MemoryCredentialStore> credentials;
  std::atomic<int> publications{0};
  std::atomic<bool> autostart{false};
  std::mutex log_mutex;
  std::vector<std::string> log;  // the lines the engine logged
  std::optional<LoopReceiver> loop;
  std::unique_ptr<CollectorThread> collector_thread;  // stopped after the engine is gone
  std::shared_ptr<Engine> engine;
};

}  // namespace vigil::app::test
