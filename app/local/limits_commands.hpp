#pragma once
// The `usage_limits` command: the usage-limits view for the page, computed by one job on the
// blocking pool (the store, Claude Code's reading, Codex's files and probe all block).
#include <filesystem>
#include <functional>

#include "app/context/command_registry.hpp"
#include "app/local/limits_view.hpp"

namespace vigil::app::local {

// Hands a job to the blocking pool; the job may be dropped unrun when the pool has stopped.
using PostBlocking = std::function<void(std::function<void()> job)>;

struct LimitsCommandDeps {
  std::function<std::filesystem::path()> data_dir;  // the application data directory, asked per call
  PostBlocking post_blocking;
  LimitsSources sources;  // its Codex probe cache is the one the heartbeat's job uses
};

// Registers `usage_limits`. It answers the view as JSON, the view's own error text, or "Something
// went wrong reading local data." when its job panics or is dropped unrun.
void register_limits_commands(context::CommandRegistry& registry, LimitsCommandDeps deps);

}  // namespace vigil::app::local
