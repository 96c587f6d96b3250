#pragma once
// The self-update commands of the command table: check_update (answers {version, notes} or null)
// and install_update (answers null once the program is ending to start the installed version, or
// an error sentence). Both run as tasks on `deps.io`. The shell owns set_auto_update, which only
// changes the setting that auto_update_task reads.
#include "app/context/command_registry.hpp"
#include "app/update/update_deps.hpp"

namespace vigil::app::update {

void register_update_commands(context::CommandRegistry& registry, UpdateDeps deps);

}  // namespace vigil::app::update
