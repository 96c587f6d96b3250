#pragma once
// What self-update gets of the running program: its tasks on the run time's I/O context, the
// found update shown in the engine's state, the service's HTTP client and the real restart.
#include "app/update/update_deps.hpp"

namespace vigil::app {

class Application;

// Built before setup: every function asks the application for its engine when called, and does
// nothing (or answers no client) while there is none.
update::UpdateDeps make_update_deps(Application& app);

}  // namespace vigil::app
