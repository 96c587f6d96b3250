#include "app/shell/commands.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "app/context/permissions.hpp"

namespace vigil::app {

CommandReply::CommandReply(Sink sink) : sink_(std::move(sink)) {}

void CommandReply::ok(const Json& value) {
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

void CommandRegistry::add(std::string name, CommandHandler handler) {
  handlers_[std::move(name)] = std::move(handler);
}

bool CommandRegistry::contains(std::string_view name) const {
  return handlers_.find(name) != handlers_.end();
}

bool CommandRegistry::dispatch(CommandCall& call) const {
  auto it = handlers_.find(call.name());
  if (it == handlers_.end()) return false;
  it->second(std::move(call));
  return true;
}

CommandHandler inline_command(std::function<Result<Json>(const Json& args)> body) {
  return [body = std::move(body)](CommandCall call) {
    auto result = body(call.args());
    if (result) {
      call.reply().ok(*result);
    } else {
      call.reply().error(std::move(result.error()));
    }
  };
}

std::string not_available_message(std::string_view command) {
  return std::string(command) + " isn't available in this build yet.";
}

void register_pending_commands(CommandRegistry& registry) {
  for (const auto& name : context::app_command_names()) {
    registry.add(name, [](CommandCall call) {
      call.reply().error(Error{ErrorKind::not_found, not_available_message(call.name())});
    });
  }
}

}  // namespace vigil::app
