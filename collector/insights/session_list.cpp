#include "collector/insights/session_list.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "collector/insights/prices.hpp"
#include "collector/insights/shown_names.hpp"
#include "collector/insights/text.hpp"

namespace vigil {
namespace {

// The session list looks at all time; the dates only decide which sessions are listed.
constexpr std::int64_t kAllTimeFrom = -(std::int64_t{1} << 62);
constexpr std::int64_t kAllTimeTo = (std::int64_t{1} << 62) - 1;
// A page ending within the first eighth of the rows is found by a partial sort; one further on by a
// full sort, which beats the partial one's heap when the page lies deep in the list.
constexpr std::size_t kPartialSortShare = 8;

// A search under way: the query in search form, and the search forms of the names the window
// gives models, each made once however many rows show it.
class Search {
 public:
  explicit Search(std::string_view needle) : needle_(needle) {}

  bool in(std::string_view field) { return form_(field).find(needle_) != std::string_view::npos; }
  bool in(const std::optional<std::string>& field) { return field && in(std::string_view(*field)); }

  // The model as its id and as its name: "claude-haiku-4-5" reads "Claude Haiku 4.5".
  bool in_model(std::string_view model) {
    if (in(model)) return true;
    auto it = model_names_.find(model);
    if (it == model_names_.end())
      it = model_names_.emplace(model, std::string(form_(model_label(model)))).first;
    return it->second.find(needle_) != std::string::npos;
  }

 private:
  std::string_view needle_;
  SearchForm form_;
  std::unordered_map<std::string_view, std::string>
      model_names_;  // keyed by views into the LocalData searched
};

// The model with the most tokens, the byte-wise smallest name among equals; none when that is empty.
std::optional<std::string_view> main_model_name(const ModelTokens& models) {
  const ModelTokens::Entry* best = nullptr;
  for (const auto& entry : models) {
    if (!best || entry.second > best->second || (entry.second == best->second && entry.first < best->first)) {
      best = &entry;
    }
  }
  if (!best || best->first.empty()) return std::nullopt;
  return std::string_view(best->first);
}

std::optional<std::string> main_model(const ModelTokens& models) {
  const auto name = main_model_name(models);
  if (!name) return std::nullopt;
  return std::string(*name);
}

void merge_first(std::int64_t& first, std::int64_t candidate) {
  first = first == 0 ? candidate : std::min(first, candidate);
}

const SessionMeta* meta_of(const LocalData& data, TextPairRef key, const SessionAgg& agg) {
  return agg.meta_known ? agg.meta : session_meta(data, key.first, key.second);
}

// As session_root, from the aggregate's facts when it holds them.
std::string_view root_of(const LocalData& data, TextPairRef key, const SessionAgg& agg) {
  const SessionMeta* meta = meta_of(data, key, agg);
  return meta ? meta->root : key.second;
}

// Whether the row build_session_row makes of the session holds the needle in its id, project, main
// model (its id or its name) or branch, without making the row: a search tests every listed session, and the
// row's texts were five allocations each. Its title is tested apart (title_contains), after every cheaper
// field of its group.
bool fields_contain(const LocalData& data, TextPairRef key, const SessionAgg* agg, Search& search) {
  if (search.in(key.second)) return true;
  const SessionMeta* meta = agg ? meta_of(data, key, *agg) : session_meta(data, key.first, key.second);
  if (meta && meta->shown_project && search.in(*meta->shown_project)) return true;
  if (agg) {
    if (const auto model = main_model_name(agg->models); model && search.in_model(*model)) return true;
  }
  return meta && search.in(meta->branch);
}

bool title_contains(TextPairRef key, const TitleFn& title, Search& search) {
  if (!title) return false;
  // A title reads with its Markdown rendered, so it is searched as it reads.
  const auto text = title(key.first, key.second);
  return text && search.in(std::string_view(shown_inline_text(*text)));
}

const SessionAgg& aggregate_of(const SessionAggMap& aggregates, TextPairRef key) {
  const auto it = aggregates.find(key);
  if (it == aggregates.end()) {
    throw std::logic_error("sub-agent without an aggregate: " + std::string(key.second));
  }
  return it->second;
}

// The group's figures: its root's own (found when the group was made) merged with its sub-agents';
// the per-model tokens only when asked for, since sorting needs none of them.
SessionAgg group_aggregate(const SessionAggMap& aggregates, const SessionGroup& g, bool models) {
  SessionAgg combined;
  const auto add = [&](const SessionAgg& a) {
    combined.cost += a.cost;
    combined.tokens = sat_add(combined.tokens, a.tokens);
    combined.split += a.split;
    combined.requests = sat_add(combined.requests, a.requests);
    combined.priced = combined.priced || a.priced;
    combined.has_unpriced = combined.has_unpriced || a.has_unpriced;
    merge_first(combined.first, a.first);
    combined.last = std::max(combined.last, a.last);
    if (models) {
      for (const auto& [model, tokens] : a.models) {
        std::int64_t& sum = combined.models[model];
        sum = sat_add(sum, tokens);
      }
    }
  };
  if (g.own != nullptr) {
    add(*g.own);
    combined.meta = g.own->meta;
    combined.meta_known = g.own->meta_known;
  }
  for (const auto& sub : g.subagents) add(aggregate_of(aggregates, sub));
  return combined;
}

// Whether any row of the group holds the needle: its head (with the group's main model) or a
// sub-agent's row. Titles, which are file reads, only once no cheaper field of the group matched.
bool group_contains(const LocalData& data, const SessionAggMap& aggregates, const SessionGroup& g,
                    const TitleFn& title, Search& search) {
  const SessionAgg head = group_aggregate(aggregates, g, true);
  if (fields_contain(data, g.root, &head, search)) return true;
  for (const auto& sub : g.subagents) {
    if (fields_contain(data, sub, &aggregate_of(aggregates, sub), search)) return true;
  }
  if (title_contains(g.root, title, search)) return true;
  for (const auto& sub : g.subagents) {
    if (title_contains(sub, title, search)) return true;
  }
  return false;
}

// The times of one row as build_session_row gives them: the stored ones, else those of its usage.
std::optional<std::int64_t> row_started(const SessionMeta* meta, const SessionAgg* agg) {
  if (meta && meta->started_at) return *meta->started_at;
  if (agg) return agg->first;
  return std::nullopt;
}

std::optional<std::int64_t> row_ended(const SessionMeta* meta, const SessionAgg* agg) {
  if (meta && meta->last_activity_at) return *meta->last_activity_at;
  if (agg) return agg->last;
  return std::nullopt;
}

}  // namespace

namespace {

// Which sessions count: a test of the session id (the filter has chosen the tool), or all.
using SessionTest = std::function<bool(std::string_view session_id)>;

SessionAggregates aggregates_of(const LocalData& data, const PriceList& prices, const Filter& filter,
                                const SessionTest& counted) {
  const Filter scope{filter.tool, kAllTimeFrom, kAllTimeTo, filter.project};
  PriceCache cache(prices);
  SessionAggregates out;
  out.sessions.reserve(data.sessions.size());
  // A session's rows mostly come one after another, so the previous row's aggregate is tried
  // before the map (whose entries never move).
  const QuarterRow* previous = nullptr;
  SessionAgg* current = nullptr;
  std::string_view model;  // of the previous row of the current session
  bool model_known = false;
  std::int64_t* model_tokens = nullptr;
  const QuarterRow* run = nullptr;  // the first row of the current run of one session
  bool run_counted = true;
  for (const auto& row : data.rows) {
    if (!row_matches(data, row, scope)) continue;
    if (counted) {
      if (run == nullptr || !same_text(run->session_id, row.session_id) || !same_text(run->tool, row.tool)) {
        run = &row;
        run_counted = counted(row.session_id);
      }
      if (!run_counted) continue;
    }
    const auto cost = add_usage(cache, row);
    const std::int64_t s = view_tokens(row);
    if (previous == nullptr || !same_text(previous->session_id, row.session_id) ||
        !same_text(previous->tool, row.tool)) {
      const auto [it, added] = out.sessions.try_emplace(TextPairRef{row.tool, row.session_id});
      current = &it->second;
      if (added) {
        current->meta = session_meta(data, row.tool, row.session_id);
        current->meta_known = true;
      }
      previous = &row;
      model_known = false;
    }
    auto& agg = *current;
    if (cost) {
      agg.cost += *cost;
      agg.priced = true;
    } else if (s > 0) {
      agg.has_unpriced = true;
    }
    agg.tokens = sat_add(agg.tokens, s);
    agg.split += row.tokens;
    agg.requests = sat_add(agg.requests, row.requests);
    merge_first(agg.first, row.q);
    agg.last = std::max(agg.last, row.q + kQuarterMs);
    if (!model_known || model != row.model) {
      model_known = true;
      model = row.model;
      model_tokens = &agg.models[row.model];
    }
    *model_tokens = sat_add(*model_tokens, s);
    // Tool and project already passed with the scope, so only the dates are left to test.
    if (quarter_in_range(row.q, filter.from, filter.to)) agg.in_range = true;
  }

  // Sub-agents by their root first (a tenth of the sessions or so), then a group per root: a map
  // entry per root, most of them without a sub-agent, was a fifth of this step.
  SessionRefMap<std::vector<TextPairRef>> subagents;
  for (const auto& [key, agg] : out.sessions) {
    const std::string_view root = root_of(data, key, agg);
    if (root != key.second) subagents[TextPairRef{key.first, root}].push_back(key);
  }
  const auto keep = [&](TextPairRef root, const SessionAgg* own, std::vector<TextPairRef> subs) {
    bool in_range = own != nullptr && own->in_range;
    for (const auto& sub : subs) in_range = in_range || aggregate_of(out.sessions, sub).in_range;
    if (in_range) out.groups.push_back(SessionGroup{root, std::move(subs), own});
  };
  for (const auto& [key, agg] : out.sessions) {
    if (root_of(data, key, agg) != key.second) continue;
    const auto it = subagents.find(key);
    if (it == subagents.end()) {
      keep(key, &agg, {});
    } else {
      keep(key, &agg, std::move(it->second));
      subagents.erase(it);
    }
  }
  // Heads without usage of their own.
  for (auto& [root, subs] : subagents) {
    const auto own = out.sessions.find(root);
    keep(root, own == out.sessions.end() ? nullptr : &own->second, std::move(subs));
  }
  return out;
}

}  // namespace

SessionAggregates session_aggregates(const LocalData& data, const PriceList& prices, const Filter& filter) {
  return aggregates_of(data, prices, filter, nullptr);
}

SessionRow build_session_row(const LocalData& data, std::string_view tool, std::string_view session_id,
                             const SessionAgg& agg, const TitleFn& title) {
  const SessionMeta* meta = meta_of(data, TextPairRef{tool, session_id}, agg);
  SessionRow row;
  row.id = std::string(session_id);
  row.tool = std::string(tool);
  if (title) row.title = title(tool, session_id);
  // A session without a row has no project.
  if (meta && meta->shown_project) row.project = std::string(*meta->shown_project);
  row.model = main_model(agg.models);
  row.started = meta && meta->started_at ? *meta->started_at : agg.first;
  row.ended = meta && meta->last_activity_at ? *meta->last_activity_at : agg.last;
  row.requests = agg.requests;
  row.tokens = agg.tokens;
  row.token_split = agg.split;
  row.cost_usd = shown_cost(agg.cost, agg.priced, agg.has_unpriced);
  if (meta) row.git_branch = meta->branch;
  return row;
}

GroupSpan group_span(const LocalData& data, const SessionAggMap& aggregates, const SessionGroup& group) {
  GroupSpan span;
  bool any_start = false, any_end = false;
  const auto add = [&](TextPairRef key, const SessionAgg* agg) {
    const SessionMeta* meta = agg ? meta_of(data, key, *agg) : session_meta(data, key.first, key.second);
    if (const auto started = row_started(meta, agg); started && (!any_start || *started < span.started)) {
      span.started = *started;
      any_start = true;
    }
    if (const auto ended = row_ended(meta, agg); ended && (!any_end || *ended > span.ended)) {
      span.ended = *ended;
      span.last = key;
      any_end = true;
    }
  };
  add(group.root, group.own);
  for (const auto& sub : group.subagents) add(sub, &aggregate_of(aggregates, sub));
  return span;
}

SessionRow build_group_row(const LocalData& data, const SessionAggMap& aggregates, const SessionGroup& group,
                           const TitleFn& title) {
  std::vector<SessionRow> rows;
  rows.reserve(group.subagents.size());
  for (const auto& sub : group.subagents) {
    rows.push_back(build_session_row(data, sub.first, sub.second, aggregate_of(aggregates, sub), title));
  }
  // Sub-agents started in the same millisecond come by id, so the order never depends on how the
  // aggregates were hashed.
  std::sort(rows.begin(), rows.end(), [](const SessionRow& a, const SessionRow& b) {
    return a.started != b.started ? a.started < b.started : a.id < b.id;
  });
  SessionRow row = build_session_row(data, group.root.first, group.root.second,
                                     group_aggregate(aggregates, group, true), title);
  const GroupSpan span = group_span(data, aggregates, group);
  row.started = span.started;
  row.ended = span.ended;
  row.subagents = std::move(rows);
  return row;
}

namespace {

// What the sorts need of a group's row, without building the row's texts.
struct Listed {
  const SessionGroup* group;
  std::int64_t started;
  std::int64_t ended;
  std::int64_t tokens;
  double cost;  // -1 without a cost
};

Listed listed(const LocalData& data, const SessionAggMap& aggregates, const SessionGroup& g) {
  const SessionAgg agg = group_aggregate(aggregates, g, false);
  const GroupSpan span = group_span(data, aggregates, g);
  return Listed{&g, span.started, span.ended, agg.tokens,
                shown_cost(agg.cost, agg.priced, agg.has_unpriced).value_or(-1.0)};
}

// Rows equal in what a sort looks at come by tool, then id: the order, and so what each page
// holds, never depends on how the aggregates were hashed.
bool by_key(const Listed& a, const Listed& b) {
  const auto& x = a.group->root;
  const auto& y = b.group->root;
  return x.first != y.first ? x.first < y.first : x.second < y.second;
}

// The most recently active group first: the latest end of any of its rows, then the latest start.
bool by_recency(const Listed& a, const Listed& b) {
  if (a.ended != b.ended) return a.ended > b.ended;
  if (a.started != b.started) return a.started > b.started;
  return by_key(a, b);
}

bool by_cost(const Listed& a, const Listed& b) {
  if (a.cost != b.cost) return a.cost > b.cost;
  if (a.tokens != b.tokens) return a.tokens > b.tokens;
  return by_key(a, b);
}

// Puts the first `shown_end` rows in their places of the full order. Only those need them: a page of
// fifty of twenty thousand sessions is a partial sort. The order is total, so those places are the
// full sort's.
template <class Before>
void sort_head(std::vector<Listed>& rows, std::size_t shown_end, Before before) {
  if (shown_end <= rows.size() / kPartialSortShare) {
    std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(shown_end), rows.end(),
                      before);
  } else {
    std::sort(rows.begin(), rows.end(), before);
  }
}

}  // namespace

SessionPage session_list(const LocalData& data, const PriceList& prices, const Filter& filter,
                         std::optional<std::string_view> query, std::string_view sort, std::size_t limit,
                         std::size_t offset, const TitleFn& title) {
  auto aggregates = session_aggregates(data, prices, filter);
  std::vector<Listed> rows;
  rows.reserve(aggregates.groups.size());
  for (const auto& g : aggregates.groups) rows.push_back(listed(data, aggregates.sessions, g));

  SearchForm query_form;
  const std::string_view needle = query ? query_form(*query) : std::string_view{};
  if (!needle.empty()) {
    Search search(needle);
    std::erase_if(rows, [&](const Listed& l) {
      return !group_contains(data, aggregates.sessions, *l.group, title, search);
    });
  }

  const std::size_t take = std::clamp<std::size_t>(limit, 1, kMaxSessionPage);
  const std::size_t shown_end = offset >= rows.size() ? 0 : std::min(rows.size(), offset + take);
  if (sort == "cost") {
    sort_head(rows, shown_end, by_cost);
  } else {
    sort_head(rows, shown_end, by_recency);
  }

  SessionPage page;
  page.total = static_cast<std::int64_t>(rows.size());
  for (std::size_t i = offset; i < shown_end; ++i) {
    page.items.push_back(build_group_row(data, aggregates.sessions, *rows[i].group, title));
  }
  return page;
}

std::vector<RecentGroup> recent_groups(const LocalData& data, std::size_t limit) {
  // Tokens and models only: no prices.
  const PriceList no_prices;
  auto aggregates =
      session_aggregates(data, no_prices, Filter{std::nullopt, kAllTimeFrom, kAllTimeTo, std::nullopt});
  // Sessions without usage (a chat whose tool keeps no token counts) are listed too, as groups of
  // their own when nothing else is in their group and they have a last activity.
  SessionRefMap<bool> heads;
  heads.reserve(aggregates.groups.size());
  for (const auto& g : aggregates.groups) heads.emplace(g.root, true);
  for (const auto& [key, meta] : data.sessions) {
    const TextPairRef ref{key.tool, key.session_id};
    if (meta.root != key.session_id || !meta.last_activity_at || heads.contains(ref)) continue;
    aggregates.groups.push_back(SessionGroup{ref, {}, nullptr});
  }

  std::vector<Listed> rows;
  rows.reserve(aggregates.groups.size());
  for (const auto& g : aggregates.groups) rows.push_back(listed(data, aggregates.sessions, g));
  const std::size_t shown_end = std::min(rows.size(), limit);
  sort_head(rows, shown_end, by_recency);

  std::vector<RecentGroup> out;
  out.reserve(shown_end);
  for (std::size_t i = 0; i < shown_end; ++i) {
    const SessionGroup& g = *rows[i].group;
    const SessionAgg agg = group_aggregate(aggregates.sessions, g, true);
    const SessionMeta* head = session_meta(data, g.root.first, g.root.second);
    const GroupSpan span = group_span(data, aggregates.sessions, g);
    RecentGroup r;
    r.tool = std::string(g.root.first);
    r.id = std::string(g.root.second);
    if (head && head->shown_project) r.project = std::string(*head->shown_project);
    r.model = main_model(agg.models);
    r.tokens = agg.tokens;
    r.last_activity = span.ended;
    r.last_session = std::string(span.last.second);
    out.push_back(std::move(r));
  }
  return out;
}

std::optional<SessionRow> session_summary(const LocalData& data, const PriceList& prices,
                                          std::string_view tool, std::string_view session_id,
                                          const TitleFn& title) {
  const Filter all{std::string(tool), kAllTimeFrom, kAllTimeTo, std::nullopt};
  // Only the asked session and those whose root it is make its row: the tool's other sessions
  // are not aggregated.
  const auto aggregates = aggregates_of(data, prices, all, [&](std::string_view session) {
    return session == session_id || session_root(data, tool, session) == session_id;
  });
  for (const auto& g : aggregates.groups) {
    if (g.root.second == session_id) {
      return build_group_row(data, aggregates.sessions, g, title);
    }
  }
  const auto it = aggregates.sessions.find(TextPairRef{tool, session_id});
  if (it == aggregates.sessions.end()) return std::nullopt;
  SessionRow row = build_session_row(data, tool, session_id, it->second, title);
  row.subagents.emplace();
  return row;
}

}  // namespace vigil
