/*
 * Fetches the profile with the given token, then hands its content-capture setting to the
 * collector. Each step is awaited before the next.
 */
#include "app/sync/policy_refresh.hpp"

#include <nlohmann/json.hpp>

#include "app/api/endpoints.hpp"
#include "app/sync/collector_jobs.hpp"
#include "app/sync/engine.hpp"

namespace vigil::app {

asio::awaitable<api::ApiResult<void>> refresh_policy(Engine& engine, std::string token) {
  auto fetch = api::fetch_me(client_snapshot(engine), std::move(token));
  auto me = co_await std::move(fetch);
  // Without a profile, the collector is never asked to change anything.
  if (!me) co_return std::unexpected(std::move(me).error());
  auto apply = apply_content_capture(engine, me->content_capture);
  auto applied = co_await std::move(apply);
  // Only a collector failure is turned into an attention error.
  if (!applied) co_return api::attention("Local data error: " + applied.error().message);
  co_return api::ApiResult<void>{};
}

}  // namespace vigil::app
