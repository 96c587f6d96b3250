#include "app/local/claude_hook_commands.hpp"

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "base/panic.hpp"

namespace vigil::app::local {
namespace {

constexpr std::string_view kJobFailed = "Something went wrong reading local data.";

Result<bool> enabled_argument(const Json& args) {
  const auto fault = [](const std::string& detail) {
    return fail(ErrorKind::invalid_input, "invalid args `enabled` for command `set_claude_hook`: " + detail);
  };
  const auto it = args.is_object() ? args.find("enabled") : args.end();
  if (!args.is_object() || it == args.end())
    return fault("command set_claude_hook missing required key enabled");
  if (!it->is_boolean()) return fault("invalid type: " + it->dump() + ", expected a boolean");
  return it->get<bool>();
}

// Runs `job` and answers with its outcome. A panic is reported like any other and leaves the
// answer to `on_panic`, which gets the panic's own text.
void run_job(JobReply& reply, const std::function<Result<Json>()>& job,
             const std::function<void(const std::string& text)>& on_panic) {
  std::optional<Result<Json>> outcome;
  try {
    outcome = job();
  } catch (...) {
    const PanicInfo info = describe_panic(std::current_exception());
    report_panic(info);
    on_panic(panic_message(info.payload));
    return;
  }
  reply.answer(*outcome);
}

}  // namespace

void register_claude_hook_commands(context::CommandRegistry& registry, ClaudeHookCommandDeps deps) {
  auto shared = std::make_shared<const ClaudeHookCommandDeps>(std::move(deps));

  registry.add(
      "claude_hook", context::task_command([shared](context::CommandCall call) {
        auto reply = std::make_shared<JobReply>(std::move(call.reply()), "the claude_hook job never ran");
        shared->post_blocking([shared, reply] {
          run_job(
              *reply, [&]() -> Result<Json> { return to_json(shared->hook->status()); },
              [&](const std::string& text) { reply->set_failure("the claude_hook job panicked: " + text); });
        });
      }));

  registry.add("set_claude_hook", context::task_command([shared](context::CommandCall call) {
                 auto enabled = enabled_argument(call.args());
                 if (!enabled) {
                   call.reply().error(enabled.error());
                   return;
                 }
                 auto reply = std::make_shared<JobReply>(std::move(call.reply()), std::string(kJobFailed));
                 shared->post_blocking([shared, reply, data_dir = shared->data_dir(), on = *enabled] {
                   run_job(
                       *reply,
                       [&]() -> Result<Json> {
                         VIGIL_TRY_ASSIGN(const auto status, shared->hook->set(data_dir, on));
                         return to_json(status);
                       },
                       [](const std::string&) {});
                 });
               }));
}

}  // namespace vigil::app::local
