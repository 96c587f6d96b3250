#pragma once
// The shell's own commands: the bridge's calls (subscribing to events, moving the window) now,
// and the dispatcher's inline commands as their bodies land.
#include "app/context/command_registry.hpp"

namespace vigil::app {

class Application;

void register_shell_commands(context::CommandRegistry& registry, Application& app);

}  // namespace vigil::app
