#include "app/shell/commands.hpp"

#include <nlohmann/json.hpp>

#include "app/shell/application.hpp"
#include "platform/gui/webview.hpp"

namespace vigil::app {
namespace {

// The bridge keeps its listeners in the page; the program emits every event to every window, so
// subscribing only needs a well-formed request.
Result<Json> check_event_subscription(const std::string& command, const Json& args) {
  if (args.is_object() && args.contains("event") && args["event"].is_string()) return Json(nullptr);
  return fail(ErrorKind::invalid_input, "invalid args `event` for command `" + command + "`: command " +
                                            command + " missing required key event");
}

}  // namespace

void register_shell_commands(context::CommandRegistry& registry, Application& app) {
  for (const std::string command : {"listen", "unlisten"}) {
    registry.add("plugin:event|" + command, context::inline_command([command](const Json& args) {
                   return check_event_subscription(command, args);
                 }));
  }
  registry.add("plugin:window|start_dragging", context::inline_command([&app](const Json&) -> Result<Json> {
                 if (auto* w = app.main_window()) w->begin_move_drag();
                 return Json(nullptr);
               }));
}

}  // namespace vigil::app
