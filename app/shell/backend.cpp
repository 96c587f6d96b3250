#include "app/shell/backend.hpp"

#include "app/api/http_client.hpp"
#include "app/shell/spawn.hpp"
#include "app/sync/collector_thread.hpp"
#include "app/sync/engine.hpp"
#include "app/sync/heartbeat.hpp"
#include "base/panic.hpp"

#include <exception>
#include <utility>

namespace vigil::app {
namespace {

asio::awaitable<void> quit_task(std::shared_ptr<Engine> engine, std::function<void()> end) {
  // A sign-out that nothing on disk says yet gets its last try, and so do the keyring entries whose
  // tokens are over that the keyring kept (a later start tries them again). Then the service learns
  // that this device stops; signed out, nothing is sent. Bounded by 2 s. What goes wrong there (a lock
  // poisoned by an earlier panic, no memory) is reported, and the program ends all the same: a quit
  // that never ends would leave only SIGKILL.
  try {
    record_sign_out_before_quit(*engine);
    co_await send_stop_heartbeat(*engine);
  } catch (...) {
    report_panic(describe_panic(std::current_exception()));
  }
  end();
}

}  // namespace

Result<std::unique_ptr<Backend>> Backend::create(Runtime::Options runtime, const api::HttpOptions& http) {
  VIGIL_TRY_ASSIGN(auto run_time, Runtime::create(runtime));
  VIGIL_TRY_ASSIGN(auto client, api::HttpClient::create(http));
  return std::unique_ptr<Backend>(new Backend(std::move(run_time), std::move(client)));
}

Backend::Backend(std::unique_ptr<Runtime> runtime, std::shared_ptr<api::HttpClient> http)
    : runtime_(std::move(runtime)), http_(std::move(http)) {}

Backend::~Backend() {
  shutdown();
}

void Backend::adopt(std::shared_ptr<Engine> engine, std::unique_ptr<CollectorThread> collector) {
  engine_.store(std::move(engine));
  collector_ = std::move(collector);
}

std::shared_ptr<Engine> Backend::engine() const {
  return engine_.load();
}

bool Backend::quit(std::function<void()> end) {
  {
    std::lock_guard lock(ending_mutex_);
    successor_.reset();  // a restart under way only ends the program now
    if (std::exchange(ending_, true)) return false;
  }
  end_program(std::move(end));
  return true;
}

bool Backend::restart(std::filesystem::path program, std::function<void()> end) {
  {
    std::lock_guard lock(ending_mutex_);
    if (ending_) return false;
    ending_ = true;
    successor_ = std::move(program);
  }
  end_program(std::move(end));
  return true;
}

bool Backend::quitting() const {
  std::lock_guard lock(ending_mutex_);
  return ending_;
}

std::optional<std::filesystem::path> Backend::successor() const {
  std::lock_guard lock(ending_mutex_);
  return successor_;
}

void Backend::end_program(std::function<void()> end) {
  auto engine = this->engine();
  if (!engine || !runtime_) {
    end();
    return;
  }
  try {
    spawn(*runtime_, quit_task(std::move(engine), end));
  } catch (...) {
    // The task could not even be started: the program ends without its last heartbeat.
    report_panic(describe_panic(std::current_exception()));
    end();
  }
}

void Backend::shutdown() {
  if (collector_) collector_->stop();
  if (runtime_) runtime_->stop();
  if (http_) http_->shutdown();
  engine_.store(nullptr);
  runtime_.reset();
  collector_.reset();
  http_.reset();
}

}  // namespace vigil::app
