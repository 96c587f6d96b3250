/*
 * Defines the three statistics jobs. Each loads the store over its own read-only connection, takes
 * the current price list, computes its view from the in-memory data and returns that view as JSON.
 * A failure to open or read the store is returned unchanged as the job's error.
 */
#include "app/local/stats_jobs.hpp"

#include <SQLiteCpp/Database.h>

#include <nlohmann/json.hpp>

#include "app/local/local_job.hpp"
#include "app/local/overview.hpp"
#include "app/local/views_json.hpp"
#include "collector/insights/statistics.hpp"

namespace vigil::app::local {

Result<Json> stats_overview_job(const std::filesystem::path& data_dir, const Filter& filter,
                                const LocalZone& zone) {
  VIGIL_TRY_ASSIGN(LoadedStore store, load_local_data(data_dir));
  // Only the overview job drops its connection early; the models and projects jobs keep theirs
  // open until they return.
  store.db.reset();  // everything the overview needs is in memory now
  const auto prices = current_prices();
  return overview_json(stats_overview(store.data, *prices, filter, zone));
}

Result<Json> stats_models_job(const std::filesystem::path& data_dir, const Filter& filter) {
  VIGIL_TRY_ASSIGN(const LoadedStore store, load_local_data(data_dir));
  const auto prices = current_prices();
  return model_stats_json(model_stats(store.data, *prices, filter));
}

Result<Json> stats_projects_job(const std::filesystem::path& data_dir, const Filter& filter) {
  VIGIL_TRY_ASSIGN(const LoadedStore store, load_local_data(data_dir));
  const auto prices = current_prices();
  return project_stats_json(project_stats(store.data, *prices, filter));
}

}  // namespace vigil::app::local
