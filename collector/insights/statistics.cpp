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
    tokens += s;
    requests += row.requests;
  }

  std::optional<double> shown() const { return shown_cost(cost, priced, has_unpriced); }
};

struct ProjectAgg {
  Totals totals;
  std::unordered_set<std::string> roots;
  std::set<std::string, std::less<>> tools;
  std::int64_t last_active = std::numeric_limits<std::int64_t>::min();
};

// What a project row needs of a session, worked out once per session rather than once per row.
struct SessionFacts {
  std::string project;
  std::string root;
  std::optional<std::int64_t> last_activity_at;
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
  for (const auto& row : data.rows) {
    if (!row_matches(data, row, filter)) continue;
    auto it = pairs.find(TextPairRef{row.tool, row.model});
    if (it == pairs.end())
      it = pairs.try_emplace(ToolModelKey{std::string(row.tool), std::string(row.model)}).first;
    it->second.add(row, add_usage(cache, row));
  }

  double all_cost = 0;
  std::int64_t all_tokens = 0;
  for (const auto& [key, t] : pairs) {
    all_cost += t.cost;
    all_tokens += t.tokens;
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
  SessionMap<SessionFacts> facts;
  std::unordered_map<std::string, ProjectAgg> projects;
  // Rows come in runs of one session: the previous row's facts and project (map entries never
  // move) serve the run, and its root and tool are counted once per run.
  const QuarterRow* previous = nullptr;
  const SessionFacts* sf = nullptr;
  ProjectAgg* p = nullptr;
  for (const auto& row : data.rows) {
    if (!row_matches(data, row, filter)) continue;
    if (previous == nullptr || previous->session_id != row.session_id || previous->tool != row.tool) {
      auto f = facts.find(TextPairRef{row.tool, row.session_id});
      if (f == facts.end()) {
        SessionFacts fresh;
        fresh.project = session_project(data, row.tool, row.session_id).value_or(std::string(kNoProject));
        fresh.root = find_session_info(data, row.tool, row.session_id);
        if (const auto m = data.sessions.find(TextPairRef{row.tool, row.session_id});
            m != data.sessions.end()) {
          fresh.last_activity_at = m->second.last_activity_at;
        }
        f = facts
                .try_emplace(SessionKey{std::string(row.tool), std::string(row.session_id)}, std::move(fresh))
                .first;
      }
      previous = &row;
      sf = &f->second;
      p = &projects[sf->project];
      if (!p->roots.contains(sf->root)) p->roots.insert(sf->root);
      if (!p->tools.contains(row.tool)) p->tools.emplace(row.tool);
    }
    p->totals.add(row, add_usage(cache, row));
    std::int64_t end = row.q + kQuarterMs;
    if (sf->last_activity_at && *sf->last_activity_at < end) end = *sf->last_activity_at;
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
  for (const auto& row : data.rows) {
    if (in_scope(data, filter, row.tool, row.session_id)) raise(row.tool, row.q);
  }
  return {latest.begin(), latest.end()};
}

}  // namespace vigil
