#include "collector/insights/statistics.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace vigil {
namespace {

// Cost and token sums of a group of rows, priced as the views price them.
struct Totals {
  double cost = 0;
  bool priced = false;
  bool has_unpriced = false;
  std::int64_t tokens = 0;
  std::int64_t requests = 0;

  void add(const QuarterRow& row, const std::optional<double>& row_cost) {
    const std::int64_t s = view_tokens(row);
    if (row_cost) {
      cost += *row_cost;
      priced = true;
    } else if (s > 0) {
      has_unpriced = true;
    }
    tokens = sat_add(tokens, s);
    requests = sat_add(requests, row.requests);
  }

  std::optional<double> shown() const { return shown_cost(cost, priced, has_unpriced); }
};

struct ProjectAgg {
  Totals totals;
  std::unordered_set<std::string_view> roots;  // views into the rows' data
  std::set<std::string, std::less<>> tools;
  std::int64_t last_active = std::numeric_limits<std::int64_t>::min();
};

// Passes the filter's tool and project, leaving the dates aside.
bool in_scope(const LocalData& data, const Filter& filter, std::string_view tool,
              std::string_view session_id) {
  if (filter.tool && *filter.tool != tool) return false;
  return !filter.project || project_matches(data, tool, session_id, *filter.project);
}

}  // namespace

std::vector<ModelStats> model_stats(const LocalData& data, const PriceList& prices, const Filter& filter) {
  PriceCache cache(prices);
  ToolModelMap<Totals> pairs;
  // Rows come in runs of a few models: the previous row's entry is tried before the map.
  const QuarterRow* previous = nullptr;
  Totals* totals = nullptr;
  for (const auto& row : data.rows) {
    if (!row_matches(data, row, filter)) continue;
    if (previous == nullptr || !same_text(previous->model, row.model) ||
        !same_text(previous->tool, row.tool)) {
      auto it = pairs.find(TextPairRef{row.tool, row.model});
      if (it == pairs.end())
        it = pairs.try_emplace(ToolModelKey{std::string(row.tool), std::string(row.model)}).first;
      totals = &it->second;
      previous = &row;
    }
    totals->add(row, add_usage(cache, row));
  }

  double all_cost = 0;
  std::int64_t all_tokens = 0;
  for (const auto& [key, t] : pairs) {
    all_cost += t.cost;
    all_tokens = sat_add(all_tokens, t.tokens);
  }

  std::vector<ModelStats> out;
  out.reserve(pairs.size());
  for (const auto& [key, t] : pairs) {
    ModelStats m;
    m.model = key.model.empty() ? std::string(kUnknownModel) : key.model;
    m.tool = key.tool;
    m.cost_usd = t.shown();
    m.tokens = t.tokens;
    m.requests = t.requests;
    if (all_cost > 0) {
      m.share = t.cost / all_cost;
    } else if (all_tokens >= 1) {
      m.share = static_cast<double>(t.tokens) / static_cast<double>(all_tokens);
    }
    out.push_back(std::move(m));
  }
  std::sort(out.begin(), out.end(), [](const ModelStats& a, const ModelStats& b) {
    if (a.share != b.share) return a.share > b.share;
    return a.tokens > b.tokens;
  });
  return out;
}

std::vector<ProjectStats> project_stats(const LocalData& data, const PriceList& prices,
                                        const Filter& filter) {
  PriceCache cache(prices);
  std::unordered_map<std::string, ProjectAgg> projects;
  // Rows come in runs of one session: its project, root and last activity are looked up once per
  // run, and its root and tool counted once per run.
  const QuarterRow* previous = nullptr;
  ProjectAgg* p = nullptr;
  // The run's session's last activity, when it has one (no optional: g++ 12 at -O1 then warns).
  bool has_last_activity = false;
  std::int64_t last_activity_at = 0;
  for (const auto& row : data.rows) {
    if (!row_matches(data, row, filter)) continue;
    if (previous == nullptr || !same_text(previous->session_id, row.session_id) ||
        !same_text(previous->tool, row.tool)) {
      previous = &row;
      // A session without a row is its own root and has no project.
      const SessionMeta* meta = session_meta(data, row.tool, row.session_id);
      const auto project = meta ? meta->shown_project : std::nullopt;
      p = &projects[std::string(project.value_or(kNoProject))];
      const std::string_view root = meta ? meta->root : row.session_id;
      if (!p->roots.contains(root)) p->roots.insert(root);
      if (!p->tools.contains(row.tool)) p->tools.emplace(row.tool);
      has_last_activity = meta && meta->last_activity_at;
      if (has_last_activity) last_activity_at = *meta->last_activity_at;
    }
    p->totals.add(row, add_usage(cache, row));
    std::int64_t end = row.q + kQuarterMs;
    if (has_last_activity && last_activity_at < end) end = last_activity_at;
    end = std::min(end, filter.to);
    p->last_active = std::max(p->last_active, end);
  }

  std::vector<ProjectStats> out;
  out.reserve(projects.size());
  for (auto& [name, p] : projects) {
    ProjectStats s;
    s.project = name;
    s.tools.assign(p.tools.begin(), p.tools.end());
    s.cost_usd = p.totals.shown();
    s.sessions = static_cast<std::int64_t>(p.roots.size());
    s.requests = p.totals.requests;
    s.tokens = p.totals.tokens;
    s.last_active = p.last_active;
    out.push_back(std::move(s));
  }
  std::sort(out.begin(), out.end(), [](const ProjectStats& a, const ProjectStats& b) {
    const double ca = a.cost_usd.value_or(-1.0), cb = b.cost_usd.value_or(-1.0);
    if (ca != cb) return ca > cb;
    return a.tokens > b.tokens;
  });
  return out;
}

std::map<std::string, std::int64_t> last_active_by_tool(const LocalData& data, const Filter& filter) {
  std::map<std::string, std::int64_t, std::less<>> latest;
  const auto raise = [&](std::string_view tool, std::int64_t t) {
    const auto it = latest.find(tool);
    if (it == latest.end()) {
      latest.emplace(std::string(tool), t);
    } else {
      it->second = std::max(it->second, t);
    }
  };
  for (const auto& [key, meta] : data.sessions) {
    if (!in_scope(data, filter, key.tool, key.session_id)) continue;
    const auto t = meta.last_activity_at ? meta.last_activity_at : meta.started_at;
    if (t) raise(key.tool, *t);
  }
  // Rows come in runs of one session: the scope test and the tool's entry serve the whole run.
  const QuarterRow* run = nullptr;
  bool run_in_scope = false;
  std::int64_t* run_latest = nullptr;
  for (const auto& row : data.rows) {
    if (run == nullptr || !same_text(run->session_id, row.session_id) || !same_text(run->tool, row.tool)) {
      const bool same_tool = run != nullptr && same_text(run->tool, row.tool);
      run = &row;
      run_in_scope = in_scope(data, filter, row.tool, row.session_id);
      if (!same_tool) run_latest = nullptr;
    }
    if (!run_in_scope) continue;
    if (run_latest == nullptr) {
      raise(row.tool, row.q);
      run_latest = &latest.find(row.tool)->second;
    } else {
      *run_latest = std::max(*run_latest, row.q);
    }
  }
  return {latest.begin(), latest.end()};
}

}  // namespace vigil
