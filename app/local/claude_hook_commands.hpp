#pragma once
// The `claude_hook` and `set_claude_hook` commands: Claude Code's status-line hook for the page,
// each call one job on the blocking pool (they read and write Claude Code's files).
#include <filesystem>
#include <functional>
#include <memory>

#include "app/context/command_registry.hpp"
#include "app/local/claude_hook.hpp"
#include "app/local/local_job.hpp"

namespace vigil::app::local {

struct ClaudeHookCommandDeps {
  std::function<std::filesystem::path()> data_dir;  // the application data directory, asked per call
  PostBlocking post_blocking;
  std::shared_ptr<ClaudeHook> hook;  // the one the start-up job uses too, so the jobs take turns
};

// Registers both, in the frame of the local-data commands (run_local_job). `claude_hook` answers
// {"detected", "on"}, with "blocked" when the switch can't change the hook (ClaudeHookStatus), or
// the panic's own description when its job crashes; `set_claude_hook` (key
// `enabled`, a boolean) answers the status after the change, the hook's error sentence, or
// kJobCrashed when its job crashes.
void register_claude_hook_commands(context::CommandRegistry& registry, ClaudeHookCommandDeps deps);

}  // namespace vigil::app::local
