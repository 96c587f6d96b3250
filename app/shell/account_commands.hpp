#pragma once
// Registers the sign-in and account commands of the command table: login, logout, tool_accounts,
// set_account_class, set_content_preference, request_exemption and withdraw_exemption. Each reads
// its arguments by key (the shell's argument error when one is missing or ill-typed, before
// anything runs) and runs as a task on the async run time, on a strand of its own.
#include "app/context/command_registry.hpp"
#include "app/sync/sign_in.hpp"

namespace vigil::app {

class Application;
class Runtime;

void register_account_commands(context::CommandRegistry& registry, Application& app, SignInDeps sign_in);

// What the program signs in with: the system's browser opener (waited for on the run time's
// blocking pool), host name and os-release.
SignInDeps system_sign_in_deps(Runtime& runtime);

}  // namespace vigil::app
