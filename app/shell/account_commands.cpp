/*
 * Registers the account commands, each built by account_task. A call gets an error at once when no
 * engine is managed yet. Otherwise the command's prepare function reads the arguments into a Body
 * or an argument error. Only then is that body spawned on a new strand of the run time, and
 * answer_when_done sends its result back as the reply. The sign-in hooks come from
 * system_sign_in_deps, whose browser opener waits on the blocking pool rather than holding a
 * run-time thread.
 */
#include "app/shell/account_commands.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/local/args.hpp"
#include "app/shell/application.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/runtime.hpp"
#include "app/sync/account_commands.hpp"
#include "app/sync/engine.hpp"
#include "platform/opener.hpp"
#include "platform/system_info.hpp"

namespace vigil::app {
namespace {

using Body = std::function<asio::awaitable<Result<Json>>(Engine&)>;

// Reads the arguments with `prepare` (which answers the call's argument error itself), then runs
// the body it gives as a task that keeps the engine alive, and answers with its result.
template <class Prepare>
context::CommandHandler account_task(Application& app, std::string_view name, Prepare prepare) {
  // Captures `app` by reference and `name` as a view, so both must outlive the handler: the
  // application lives for the whole process, and every name passed below is a string literal.
  return context::task_command([&app, name, prepare](context::CommandCall call) {
    // Null before setup adopted the engine and after shutdown; the call then gets engine_of's
    // error for this command name.
    auto engine = app.managed_engine();
    if (!engine) {
      call.reply().error(engine_of(app, name).error());
      return;
    }
    Result<Body> body = prepare(call.args());
    if (!body) {
      call.reply().error(std::move(body).error());
      return;
    }
    // Takes the engine pointer and the body by value, so the coroutine frame keeps both alive
    // while suspended, even if the back end drops its engine meanwhile.
    auto run = [](std::shared_ptr<Engine> engine, Body body) -> asio::awaitable<Result<Json>> {
      co_return co_await body(*engine);
    };
    asio::co_spawn(asio::make_strand(app.runtime().io()), run(std::move(engine), *std::move(body)),
                   context::answer_when_done(std::move(call.reply())));
  });
}

// Wraps a body as a successful result for commands that read no argument; the argument object is
// ignored.
Result<Body> no_args(Body body) {
  return body;
}

}  // namespace

SignInDeps system_sign_in_deps(Runtime& runtime) {
  auto open_browser = [&runtime](std::string url) -> asio::awaitable<Status> {
    // The opener's verdict takes up to a few seconds: waited for on the blocking pool. The job is
    // named before the co_await: g++ 12 corrupts the heap when a capturing lambda is built inside
    // an awaited expression.
    auto job = [url = std::move(url)]() -> asio::awaitable<Status> {
      co_return platform::open_url_and_wait(url, kBrowserVerdictWindow);
    };
    // The awaiting coroutine resumes once the job has finished on the pool; `runtime` is held by
    // reference, so it must outlive every sign-in.
    auto on_pool = asio::co_spawn(runtime.blocking_pool(), std::move(job), asio::use_awaitable);
    co_return co_await std::move(on_pool);
  };
  // Host name and OS name are wrapped in lambdas, so they are read when sign_in calls them, not
  // now.
  return SignInDeps{.open_browser = std::move(open_browser),
                    .host_name = [] { return platform::host_name(); },
                    .os_version = [] { return platform::os_pretty_name(); },
                    .wait = kSignInWait};
}

void register_account_commands(context::CommandRegistry& registry, Application& app, SignInDeps deps) {
  registry.add("login", account_task(app, "login", [deps](const Json&) {
                 return no_args([deps](Engine& engine) -> asio::awaitable<Result<Json>> {
                   auto done = co_await sign_in(engine, deps);
                   // Whatever sign_in succeeds with is dropped: the page gets null.
                   if (!done) co_return std::unexpected(done.error());
                   co_return Json(nullptr);
                 });
               }));
  registry.add("logout", account_task(app, "logout", [](const Json&) {
                 return no_args([](Engine& engine) -> asio::awaitable<Result<Json>> {
                   co_return co_await logout(engine);
                 });
               }));
  registry.add("tool_accounts",
               account_task(app, "tool_accounts", [](const Json&) { return no_args(tool_accounts); }));
  registry.add("set_account_class",
               account_task(app, "set_account_class", [](const Json& args) -> Result<Body> {
                 // A missing or ill-typed key returns its error from prepare, so `class` is read
                 // only once `accountRef` was.
                 VIGIL_TRY_ASSIGN(auto ref, local::text_arg("set_account_class", args, "accountRef"));
                 VIGIL_TRY_ASSIGN(auto cls, local::text_arg("set_account_class", args, "class"));
                 return [ref, cls](Engine& engine) { return set_account_class(engine, ref, cls); };
               }));
  registry.add("set_content_preference",
               account_task(app, "set_content_preference", [](const Json& args) -> Result<Body> {
                 VIGIL_TRY_ASSIGN(bool enabled, local::bool_arg("set_content_preference", args, "enabled"));
                 return [enabled](Engine& engine) { return set_content_preference(engine, enabled); };
               }));
  registry.add("request_exemption",
               account_task(app, "request_exemption", [](const Json& args) -> Result<Body> {
                 VIGIL_TRY_ASSIGN(auto reason, local::text_arg("request_exemption", args, "reason"));
                 return [reason](Engine& engine) { return request_exemption(engine, reason); };
               }));
  registry.add("withdraw_exemption", account_task(app, "withdraw_exemption",
                                                  [](const Json&) { return no_args(withdraw_exemption); }));
}

}  // namespace vigil::app
