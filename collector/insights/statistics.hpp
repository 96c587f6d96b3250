#pragma once
// The statistics views: the per-model and per-project tables, which count only the rows inside the
// filter's dates, and the latest activity per tool, which ignores the dates.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "collector/insights/input.hpp"

namespace vigil {

struct ModelStats {
  std::string model;  // "unknown" for rows without a model
  std::string tool;
  std::optional<double> cost_usd;
  std::int64_t tokens = 0;
  std::int64_t requests = 0;
  double share = 0;  // of the table's cost, else of its tokens, else 0
};

struct ProjectStats {
  std::string project;             // "(no project)" for sessions without one
  std::vector<std::string> tools;  // distinct, ascending by bytes
  std::optional<double> cost_usd;
  std::int64_t sessions = 0;  // distinct root sessions, so sub-agents count with their root
  std::int64_t requests = 0;
  std::int64_t tokens = 0;
  std::int64_t last_active = 0;  // epoch ms, never past the filter's `to`
};

inline constexpr std::string_view kUnknownModel = "unknown";

// One row per (model, tool), largest share first, then most tokens.
std::vector<ModelStats> model_stats(const LocalData& data, const PriceList& prices, const Filter& filter);

// One row per project, highest cost first (a missing cost below every cost), then most tokens.
std::vector<ProjectStats> project_stats(const LocalData& data, const PriceList& prices, const Filter& filter);

// Latest activity in epoch ms per tool (ascending by tool id) from sessions and usage rows within
// the filter's tool and project; the dates are not used.
std::map<std::string, std::int64_t> last_active_by_tool(const LocalData& data, const Filter& filter);

}  // namespace vigil
