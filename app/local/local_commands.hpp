#pragma once
// The local-data commands of the statistics and sessions screens: stats_overview, stats_models,
// stats_projects, list_sessions and session_detail. Each reads its arguments and checks the date
// range when the call arrives, then hands all store and file work to one job on the blocking pool,
// which opens its own read-only connection, reads the store afresh and answers compact JSON.
#include <filesystem>
#include <functional>

#include "app/context/command_registry.hpp"
#include "app/local/local_job.hpp"
#include "base/local_time.hpp"
#include "collector/roots.hpp"

namespace vigil::app::local {

struct LocalCommandDeps {
  // The application data directory (where `collector.sqlite` lies); asked on every call.
  std::function<std::filesystem::path()> data_dir;
  // Runs a job on the blocking pool.
  PostBlocking post_blocking;
  // The time zone the overview cuts hours and days in; looked up on every call.
  std::function<LocalZone()> local_zone = LocalZone::current;
  // The assistants' data roots, for Codex thread names; looked up on every call.
  std::function<ToolRoots()> roots = discover_roots;
};

void register_local_commands(context::CommandRegistry& registry, LocalCommandDeps deps);

}  // namespace vigil::app::local
