/*
 * Builds the heartbeat JSON from the engine's sync status and sends the program's last heartbeat,
 * "stop". The stop send races a steady timer with Asio's awaitable `||`. The coroutine returns
 * when either the request or the deadline completes, and the other operation is cancelled.
 */
#include "app/sync/heartbeat.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/api/endpoints.hpp"
#include "app/sync/app_start.hpp"
#include "app/sync/engine.hpp"
#include "base/time.hpp"
#include "collector/outbox.hpp"

namespace vigil::app {

Json build_heartbeat_payload(Engine& engine, std::string_view event, std::optional<Json> catch_up,
                             Json limits) {
  Json payload = Json::object();
  payload["event"] = std::string(event);
  const auto started = format_time(app_start_ms());
  payload["app_started_at"] = started ? Json(*started) : Json(nullptr);
  payload["app_version"] = std::string(kCollectorVersion);
  payload["catch_up"] = catch_up ? std::move(*catch_up) : Json(nullptr);
  Json collectors = Json::object();
  // The collectors are read while the status lock is held, so the entries come from one consistent
  // status. Anything thrown inside this lambda poisons that lock, and every later status read then
  // panics.
  engine.status.with([&](const SyncStatus& s) {
    for (const ToolSyncState& t : s.tools) {
      if (!t.detected) continue;
      Json entry = Json::object();
      entry["last_scan_at"] = t.last_scan_at ? Json(*t.last_scan_at) : Json(nullptr);
      entry["files"] = t.files;
      entry["errors"] = t.errors;
      // Two status entries with the same tool name would share one key, and the later one replaces
      // the earlier.
      collectors[t.tool] = std::move(entry);
    }
  });
  payload["collectors"] = std::move(collectors);
  payload["queue_depth"] = 0;
  if (limits.is_array() && !limits.empty()) payload["limits"] = std::move(limits);
  return payload;
}

constexpr std::string_view kStopEvent = "stop";

asio::awaitable<void> send_stop_heartbeat(Engine& engine, std::chrono::milliseconds bound) {
  using namespace asio::experimental::awaitable_operators;
  // Without a session, no payload is built and the status lock is never taken.
  const auto session = current_session(engine);
  if (!session) co_return;
  Json payload = build_heartbeat_payload(engine, kStopEvent, std::nullopt, Json::array());
  auto client = client_snapshot(engine);
  // The bound runs from here, so building the request counts against it.
  asio::steady_timer deadline(co_await asio::this_coro::executor, bound);
  // Whichever ends first wins; the other is called off (the request is dropped mid-flight).
  auto send = api::send_heartbeat(std::move(client), session->token(), std::move(payload));
  auto wait = deadline.async_wait(asio::use_awaitable);
  // The result is discarded: neither the service's answer nor the timer's error code changes what
  // happens next.
  [[maybe_unused]] auto ended = co_await (std::move(send) || std::move(wait));
}

}  // namespace vigil::app
