#pragma once
// The jobs of the statistics commands: each reads the store afresh over its own read-only
// connection, takes the price list in force and answers its table as JSON.
#include <filesystem>

#include "base/json.hpp"
#include "base/local_time.hpp"
#include "base/result.hpp"
#include "collector/insights/input.hpp"

namespace vigil::app::local {

Result<Json> stats_overview_job(const std::filesystem::path& data_dir, const Filter& filter,
                                const LocalZone& zone);
Result<Json> stats_models_job(const std::filesystem::path& data_dir, const Filter& filter);
Result<Json> stats_projects_job(const std::filesystem::path& data_dir, const Filter& filter);

}  // namespace vigil::app::local
