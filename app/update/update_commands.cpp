#include "app/update/update_commands.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/update/self_update.hpp"
#include "base/panic.hpp"

namespace vigil::app::update {
namespace {

// Runs `body` as a task and answers the call with what it gives; a panic is reported and the call
// stays unanswered.
using Body = asio::awaitable<Result<Json>> (*)(std::shared_ptr<const UpdateDeps>);

context::CommandHandler update_task(std::shared_ptr<const UpdateDeps> deps, Body body) {
  return context::task_command([deps, body](context::CommandCall call) {
    asio::co_spawn(*deps->io, body(deps), context::answer_when_done(std::move(call.reply())));
  });
}

// Each body keeps the dependencies alive for as long as it runs.
asio::awaitable<Result<Json>> check_command(std::shared_ptr<const UpdateDeps> deps) {
  auto found = co_await update_check(*deps);
  if (!found) co_return std::unexpected(found.error());
  co_return *found ? update_info_json(**found) : Json(nullptr);
}

asio::awaitable<Result<Json>> install_command(std::shared_ptr<const UpdateDeps> deps) {
  auto done = co_await install_update(*deps);
  if (!done) co_return std::unexpected(done.error());
  co_return Json(nullptr);
}

}  // namespace

void register_update_commands(context::CommandRegistry& registry, UpdateDeps deps) {
  auto shared = std::make_shared<const UpdateDeps>(std::move(deps));
  registry.add("check_update", update_task(shared, check_command));
  registry.add("install_update", update_task(shared, install_command));
}

}  // namespace vigil::app::update
