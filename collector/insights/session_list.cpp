#include "collector/insights/session_list.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "collector/insights/text.hpp"

namespace vigil {
namespace {

// The session list looks at all time; the dates only decide which sessions are listed.
constexpr std::int64_t kAllTimeFrom = -(std::int64_t{1} << 62);
constexpr std::int64_t kAllTimeTo = (std::int64_t{1} << 62) - 1;
// A page ending within the first eighth of the rows is found by a partial sort; one further on by a
// full sort, which beats the partial one's heap when the page lies deep in the list.
constexpr std::size_t kPartialSortShare = 8;

// Unicode case folding, so a search ignores case in every script; text that is not UTF-8 is
// compared as it is. Folds into `out`, which the search reuses from field to field.
void fold_case(std::string_view s, std::string& out) {
  // Folding leaves ASCII other than A to Z as it is, and most ids, models, branches and titles are
  // ASCII: they are folded in the same pass that finds them ASCII.
  out.resize(s.size());
  bool ascii = true;
  for (std::size_t i = 0; i < s.size() && ascii; ++i) {
    const char c = s[i];
    ascii = static_cast<unsigned char>(c) < 0x80;
    out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (ascii) return;
  utf8proc_uint8_t* folded = nullptr;
  const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                              static_cast<utf8proc_ssize_t>(s.size()), &folded, UTF8PROC_CASEFOLD);
  if (n < 0) {
    out.assign(s);
    return;
  }
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(folded, &std::free);
  out.assign(reinterpret_cast<const char*>(folded), static_cast<std::size_t>(n));
}

bool field_contains(std::string_view field, const std::string& needle, std::string& scratch) {
  fold_case(field, scratch);
  return scratch.find(needle) != std::string::npos;
}

bool field_contains(const std::optional<std::string>& field, const std::string& needle,
                    std::string& scratch) {
  return field && field_contains(std::string_view(*field), needle, scratch);
}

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

// Whether the row build_session_row makes of the session holds the needle in its id, title,
// project, main model or branch, tested in that order (a title is looked up only for a session
// whose id does not match), without making the row: a search tests every listed session, and the
// row's texts were five allocations each.
bool session_contains(const LocalData& data, TextPairRef key, const SessionAgg& agg, const TitleFn& title,
                      const std::string& needle, std::string& scratch) {
  if (field_contains(key.second, needle, scratch)) return true;
  if (title) {
    // A title reads with its Markdown rendered, so it is searched as it reads.
    const auto text = title(key.first, key.second);
    if (text && field_contains(std::string_view(shown_inline_text(*text)), needle, scratch)) return true;
  }
  const SessionMeta* meta = meta_of(data, key, agg);
  if (meta && meta->shown_project && field_contains(*meta->shown_project, needle, scratch)) return true;
  if (const auto model = main_model_name(agg.models); model && field_contains(*model, needle, scratch)) {
    return true;
  }
  return meta && field_contains(meta->branch, needle, scratch);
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
    if (filter.from < row.q + kQuarterMs && row.q < filter.to) agg.in_range = true;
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
  // Roots that are not their own root (a loop of parent links) or have no usage of their own.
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
  row.subagents = std::move(rows);
  return row;
}

SessionPage session_list(const LocalData& data, const PriceList& prices, const Filter& filter,
                         std::optional<std::string_view> query, std::string_view sort, std::size_t limit,
                         std::size_t offset, const TitleFn& title) {
  auto aggregates = session_aggregates(data, prices, filter);
  // What the sort needs of a group's row, without building the row's texts.
  struct Listed {
    const SessionGroup* group;
    std::int64_t started;
    std::int64_t ended;
    std::int64_t tokens;
    double cost;  // -1 without a cost
  };
  std::vector<Listed> listed;
  listed.reserve(aggregates.groups.size());
  for (const auto& g : aggregates.groups) {
    const SessionAgg agg = group_aggregate(aggregates.sessions, g, false);
    const SessionMeta* meta = meta_of(data, g.root, agg);
    listed.push_back({&g, meta && meta->started_at ? *meta->started_at : agg.first,
                      meta && meta->last_activity_at ? *meta->last_activity_at : agg.last, agg.tokens,
                      shown_cost(agg.cost, agg.priced, agg.has_unpriced).value_or(-1.0)});
  }

  const std::string_view trimmed = query ? trim_space(*query) : std::string_view{};
  if (!trimmed.empty()) {
    std::string needle;
    fold_case(trimmed, needle);
    std::string scratch;
    std::erase_if(listed, [&](const Listed& l) {
      const SessionGroup& g = *l.group;
      return !session_contains(data, g.root, group_aggregate(aggregates.sessions, g, true), title, needle,
                               scratch);
    });
  }

  // Rows equal in what the sort looks at come by tool, then id: the order, and so what each page
  // holds, never depends on how the aggregates were hashed.
  const auto by_key = [](const Listed& a, const Listed& b) {
    const auto& x = a.group->root;
    const auto& y = b.group->root;
    return x.first != y.first ? x.first < y.first : x.second < y.second;
  };
  // Only the rows up to the page's end need their places: a page of fifty of twenty thousand
  // sessions is a partial sort. The order is total, so those places are the full sort's.
  const std::size_t take = std::clamp<std::size_t>(limit, 1, kMaxSessionPage);
  const std::size_t shown_end = offset >= listed.size() ? 0 : std::min(listed.size(), offset + take);
  const auto sort_rows = [&](auto&& before) {
    if (shown_end <= listed.size() / kPartialSortShare) {
      std::partial_sort(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(shown_end), listed.end(),
                        before);
    } else {
      std::sort(listed.begin(), listed.end(), before);
    }
  };
  if (sort == "cost") {
    sort_rows([&](const Listed& a, const Listed& b) {
      if (a.cost != b.cost) return a.cost > b.cost;
      if (a.tokens != b.tokens) return a.tokens > b.tokens;
      return by_key(a, b);
    });
  } else {
    sort_rows([&](const Listed& a, const Listed& b) {
      if (a.ended != b.ended) return a.ended > b.ended;
      if (a.started != b.started) return a.started > b.started;
      return by_key(a, b);
    });
  }

  SessionPage page;
  page.total = static_cast<std::int64_t>(listed.size());
  for (std::size_t i = offset; i < shown_end; ++i) {
    const auto& g = *listed[i].group;
    page.items.push_back(build_group_row(data, aggregates.sessions, g, title));
  }
  return page;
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
