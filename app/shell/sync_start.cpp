#include "app/shell/sync_start.hpp"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/local/limits_report.hpp"
#include "app/shell/application.hpp"
#include "app/shell/runtime.hpp"
#include "app/shell/spawn.hpp"
#include "app/sync/engine.hpp"
#include "app/sync/heartbeat.hpp"
#include "app/sync/profile.hpp"
#include "app/sync/sync_loop.hpp"

namespace vigil::app {
void start_sync_loop(Application& app, std::shared_ptr<Engine> engine, LoopReceiver receiver,
                     std::shared_ptr<local::CodexProbeCache> codex_probe) {
  LoopServices services;
  services.pass = system_pass_services();
  services.pass.refresh_profile = refresh_profile;
  services.pass.refresh_tool_accounts = refresh_tool_accounts;
  services.pass.collect_limits =
      [&runtime = app.runtime(), data_dir = engine->data_dir,
       sources = local::LimitsSources{std::move(codex_probe)}]() -> asio::awaitable<Json> {
    try {
      // On the blocking pool: the limits read the store and files and may run Codex's probe.
      // The job and the awaited operation are named before the co_await: g++ 12 corrupts the
      // heap when a capturing lambda is built inside an awaited expression.
      auto job = [data_dir, sources]() -> asio::awaitable<Json> {
        co_return local::heartbeat_limits_job(data_dir, sources);
      };
      auto on_pool = asio::co_spawn(runtime.blocking_pool(), std::move(job), asio::use_awaitable);
      co_return co_await std::move(on_pool);
    } catch (...) {
      co_return Json::array();  // no answer: the heartbeat goes without limits
    }
  };
  asio::co_spawn(asio::make_strand(app.runtime().io()),
                 sync_loop(std::move(engine), std::move(receiver), std::move(services)),
                 [](std::exception_ptr e) {
                   if (e) report_panic(describe_panic(e));
                 });
}

}  // namespace vigil::app
