#pragma once
// The JSON answers of the statistics and session commands, keys in the order the page reads them.
// Costs are written in the shortest form that reads back as the same double, and as null when
// absent or not finite.
#include <vector>

#include "app/local/overview.hpp"
#include "base/json.hpp"
#include "collector/insights/session_list.hpp"
#include "collector/insights/statistics.hpp"
#include "collector/insights/transcript.hpp"

namespace vigil::app::local {

Json overview_json(const StatsOverview& overview);
Json model_stats_json(const std::vector<ModelStats>& rows);
Json project_stats_json(const std::vector<ProjectStats>& rows);
// A SessionRow; its `subagents` key only when the row has the list (a root row).
Json session_row_json(const SessionRow& row);
Json session_page_json(const SessionPage& page);
// The row, its turns, `truncated`, and `keeps_transcripts` of the row's tool, by which the page
// tells a missing file from a tool that leaves no transcript.
Json session_detail_json(const SessionRow& session, const Transcript& transcript);

}  // namespace vigil::app::local
