/*
 * Registers the two hook commands on the registry. Each handler takes what it needs from one
 * shared, immutable copy of the dependencies and hands the work to run_local_job with
 * post_blocking, so the reply is sent from the job. `set_claude_hook` checks its argument on the
 * handler's call, before any job exists, and answers a bad argument at once.
 */
#include "app/local/claude_hook_commands.hpp"

#include <nlohmann/json.hpp>

#include <exception>
#include <string>
#include <utility>

#include "app/local/args.hpp"
#include "base/panic.hpp"

namespace vigil::app::local {

void register_claude_hook_commands(context::CommandRegistry& registry, ClaudeHookCommandDeps deps) {
  // One shared_ptr to const, so both handlers and every job they post can keep the dependencies
  // alive after this function returns, whatever order they finish in.
  auto shared = std::make_shared<const ClaudeHookCommandDeps>(std::move(deps));

  registry.add("claude_hook", context::task_command([shared](context::CommandCall call) {
                 // The init-capture calls data_dir() when the job is built on the handler's call,
                 // and the job uses that path even if it runs later.
                 run_local_job(shared->post_blocking, std::move(call.reply()),
                               [shared, data_dir = shared->data_dir()]() -> Result<Json> {
                                 // This command answers a crash with the crash itself, not the shared
                                 // sentence.
                                 try {
                                   return to_json(shared->hook->status(data_dir));
                                 } catch (...) {
                                   // Any exception, not only standard ones, becomes a failed
                                   // Result here: it is reported first, then its own message goes
                                   // into the reply's sentence.
                                   const PanicInfo info = describe_panic(std::current_exception());
                                   report_panic(info);
                                   return fail(ErrorKind::internal, "the claude_hook job panicked: " +
                                                                        panic_message(info.payload));
                                 }
                               });
               }));

  registry.add("set_claude_hook", context::task_command([shared](context::CommandCall call) {
                 const auto enabled = bool_arg("set_claude_hook", call.args(), "enabled");
                 // A missing or non-boolean `enabled` is answered with bool_arg's error, and no
                 // job is posted.
                 if (!enabled) {
                   call.reply().error(enabled.error());
                   return;
                 }
                 run_local_job(shared->post_blocking, std::move(call.reply()),
                               [shared, data_dir = shared->data_dir(), on = *enabled]() -> Result<Json> {
                                 // When set fails, its error becomes the job's result, so the
                                 // reply carries the hook's own sentence rather than a status.
                                 VIGIL_TRY_ASSIGN(const auto status, shared->hook->set(data_dir, on));
                                 return to_json(status);
                               });
               }));
}

}  // namespace vigil::app::local
