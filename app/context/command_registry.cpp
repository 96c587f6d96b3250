/*
 * Implements the command plumbing. A CommandReply wraps a sink that is used at most once, and a
 * CommandCall carries a command's name, arguments and reply. inline_command and task_command wrap
 * bodies into handlers, and CommandRegistry keeps one body per row of kCommands, indexed by the
 * row's position. dispatch finds the row for a call's name and moves the call into its body, or
 * answers not_found when no body was registered. answer_when_done turns a reply into a completion
 * callback for a task.
 */
#include "app/context/command_registry.hpp"

#include <memory>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/panic.hpp"

namespace vigil::app::context {
namespace {

std::size_t row_of(const CommandRow& row) {
  // The index comes from pointer difference, so it is valid only for rows that find_command
  // returned, which point into kCommands.
  return static_cast<std::size_t>(&row - kCommands.data());
}

}  // namespace

CommandReply::CommandReply(Sink sink) : sink_(std::move(sink)) {}

void CommandReply::ok(const Json& value) {
  // std::exchange empties sink_ before the call, so only the first ok or error reaches the sink
  // and later ones do nothing. Invalid UTF-8 in strings is replaced during the dump instead of
  // throwing.
  if (auto sink = std::exchange(sink_, nullptr))
    sink(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void CommandReply::error(Error error) {
  if (auto sink = std::exchange(sink_, nullptr)) sink(std::unexpected(std::move(error)));
}

CommandCall::CommandCall(std::string name, Json args, CommandReply reply)
    : name_(std::move(name)), args_(std::make_unique<Json>(std::move(args))), reply_(std::move(reply)) {}
CommandCall::CommandCall(CommandCall&&) noexcept = default;
CommandCall& CommandCall::operator=(CommandCall&&) noexcept = default;
CommandCall::~CommandCall() = default;

CommandHandler inline_command(std::function<Result<Json>(const Json& args)> body) {
  return {CommandRun::inline_call, [body = std::move(body)](CommandCall call) {
            // A value in the Result answers ok and an error answers error, in both cases before
            // run returns.
            auto result = body(call.args());
            if (result) {
              call.reply().ok(*result);
            } else {
              call.reply().error(std::move(result.error()));
            }
          }};
}

CommandHandler task_command(std::function<void(CommandCall call)> start) {
  return {CommandRun::task, std::move(start)};
}

std::function<void(std::exception_ptr, Result<Json>)> answer_when_done(CommandReply reply) {
  // The reply is held through a shared_ptr so that the returned std::function stays copyable,
  // since CommandReply is move-only.
  auto shared = std::make_shared<CommandReply>(std::move(reply));
  return [shared](std::exception_ptr e, Result<Json> answer) {
    if (e) {
      report_panic(describe_panic(e));
    } else if (answer) {
      shared->ok(*answer);
    } else {
      shared->error(std::move(answer.error()));
    }
  };
}

void CommandRegistry::add(std::string_view name, CommandHandler handler) {
  const CommandRow* row = find_command(name);
  if (!row) panic(fmt::format("command {} is not in the command table", name));
  // The handler's run kind must equal the table's, so an inline row cannot take a task body or the
  // reverse.
  if (handler.runs != row->runs) {
    panic(
        fmt::format("command {} must run {}", name, row->runs == CommandRun::task ? "as a task" : "inline"));
  }
  if (!handler.run) panic(fmt::format("command {} registered without a body", name));
  auto& body = bodies_[row_of(*row)];
  // A non-empty function in the slot means a body is already registered.
  if (body) panic(fmt::format("command {} registered twice", name));
  body = std::move(handler.run);
}

bool CommandRegistry::contains(std::string_view name) const {
  const CommandRow* row = find_command(name);
  return row && bodies_[row_of(*row)];
}

bool CommandRegistry::dispatch(CommandCall& call) const {
  const CommandRow* row = find_command(call.name());
  if (!row) return false;
  if (const auto& body = bodies_[row_of(*row)]) {
    // The call is moved into the body, so the caller's CommandCall is left moved-from after this
    // branch.
    body(std::move(call));
  } else {
    call.reply().error(Error{ErrorKind::not_found, not_available_message(call.name())});
  }
  return true;
}

std::string not_available_message(std::string_view command) {
  return std::string(command) + " isn't available in this build yet.";
}

}  // namespace vigil::app::context
