#include "app/sync/collector_jobs.hpp"

#include <nlohmann/json.hpp>

#include "app/sync/engine.hpp"
#include "app/sync/run_on_collector.hpp"
#include "collector/outbox.hpp"
#include "collector/roots.hpp"

namespace vigil::app {

// Each job is named before the co_await: g++ 12 corrupts the heap when a capturing lambda is
// built inside an awaited expression.
asio::awaitable<Status> reset_store_job(Engine& engine) {
  auto reset = run_on_collector(engine.collector, [](Collector& c) { return reset_store(c); });
  co_return co_await std::move(reset);
}

asio::awaitable<Status> capture_flag_job(Engine& engine, bool capture) {
  auto flag = [capture](Collector& c) -> Status {
    c.config.capture_content = capture;
    return {};
  };
  auto flagged = run_on_collector(engine.collector, std::move(flag));
  co_return co_await std::move(flagged);
}

asio::awaitable<Result<std::vector<std::filesystem::path>>> watch_dirs_job(Engine& engine) {
  auto roots = run_on_collector(engine.collector, [](Collector& c) { return watch_roots(c); });
  co_return co_await std::move(roots);
}

bool capture_enabled(const Json& policy) {
  if (!policy.is_object()) return false;
  auto it = policy.find("enabled");
  return it != policy.end() && it->is_boolean() && it->get<bool>();
}

asio::awaitable<Status> apply_content_capture(Engine& engine, Json policy) {
  const bool capture = capture_enabled(policy);
  auto flagged = co_await capture_flag_job(engine, capture);
  if (!flagged) co_return flagged;
  auto held = std::make_shared<const Json>(std::move(policy));
  engine.status.with([&](SyncStatus& s) {
    s.content_capture = std::move(held);
    // Capture turned off: texts the service asked for again are not sent any more.
    if (!capture) s.content_retry_queue.clear();
  });
  engine.app.publish_state(engine);
  co_return Status{};
}

}  // namespace vigil::app
