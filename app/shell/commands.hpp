#pragma once
// The shell's own commands: the dispatcher's ten inline commands (get_state, set_theme,
// set_paused, set_server, give_consent, cancel_login, set_autostart, sync_now, open_dashboard,
// set_auto_update) and the bridge's calls (subscribing to events, moving the window). Each reads its
// arguments by key in the table's order; the first that cannot be read answers "invalid args `{key}` for
// command `{name}`: ..." and nothing runs.
#include <string_view>

#include "app/context/command_registry.hpp"
#include "base/result.hpp"

namespace vigil::app {

class Application;
struct Engine;

// The implicit argument `e` of a command: the engine that setup registered, or the error that
// names the command when there is none yet.
Result<Engine*> engine_of(Application& app, std::string_view command);

void register_shell_commands(context::CommandRegistry& registry, Application& app);

}  // namespace vigil::app
