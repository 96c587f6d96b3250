#pragma once
// The figures behind the session list, the head of one session's detail and the recent sessions:
// usage rows grouped by session and priced, every sub-agent session rolled up into the head of its
// group (session_groups.hpp), with search, two sort orders and paging for the list. A group's row
// stands for all of it: its figures are the sums over its sessions, and it runs from the earliest
// start to the latest end of its rows.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "collector/insights/input.hpp"

namespace vigil {

// Tokens by model text, in order of first use. A session uses a model or two, so a list costs less
// than a map, and the first two are held in place: a list of its own for each of thousands of
// sessions was an allocation or two each on every view.
class ModelTokens {
 public:
  using Entry = std::pair<std::string_view, std::int64_t>;

  // The tokens of `model`, a new entry at 0 the first time. Valid until the next new model.
  std::int64_t& operator[](std::string_view model) {
    for (Entry& entry : *this) {
      if (same_text(entry.first, model)) return entry.second;
    }
    if (spilled_.empty() && in_place_used_ < kInPlace) {
      in_place_[in_place_used_] = Entry{model, 0};
      return in_place_[in_place_used_++].second;
    }
    if (spilled_.empty()) spilled_.assign(in_place_.begin(), in_place_.end());
    return spilled_.emplace_back(model, 0).second;
  }

  std::size_t size() const { return spilled_.empty() ? in_place_used_ : spilled_.size(); }
  Entry* begin() { return spilled_.empty() ? in_place_.data() : spilled_.data(); }
  Entry* end() { return begin() + size(); }
  const Entry* begin() const { return spilled_.empty() ? in_place_.data() : spilled_.data(); }
  const Entry* end() const { return begin() + size(); }

 private:
  static constexpr std::size_t kInPlace = 2;
  std::array<Entry, kInPlace> in_place_{};
  std::size_t in_place_used_ = 0;
  std::vector<Entry> spilled_;  // all of them, once there are more than kInPlace
};

// The figures of one session, built from its usage rows. Texts here and in SessionAggregates are
// views into the LocalData they were built from, which must outlive them.
struct SessionAgg {
  ModelTokens models;
  std::int64_t tokens = 0;
  TokenCounts split;  // the same rows by kind, cache reads included
  std::int64_t requests = 0;
  std::int64_t first = 0;     // earliest quarter start; 0 until the first row
  std::int64_t last = 0;      // latest quarter end
  double cost = 0;            // sum over the priced rows
  bool priced = false;        // some row had a cost, even 0
  bool has_unpriced = false;  // some row without a cost had tokens
  bool in_range = false;      // some row matched the caller's dates
  // The session's stored facts (null: it has none), found once when its first usage row is added:
  // the list asked the sessions' table for them up to four times per session, each a likely cache
  // miss. An aggregate made otherwise has `meta_known` false, and its users look them up.
  const SessionMeta* meta = nullptr;
  bool meta_known = false;
};

// The head of a group and the other sessions in it (the head not among them).
struct SessionGroup {
  TextPairRef root;  // (tool, session id)
  std::vector<TextPairRef> subagents;
  const SessionAgg* own = nullptr;  // the root's own aggregate; null when it has no usage of its own
};

using SessionAggMap = StableRefMap<SessionAgg>;

struct SessionAggregates {
  SessionAggMap sessions;
  std::vector<SessionGroup> groups;  // only the groups with a row in the date range; any order
};

struct SessionRow {
  std::string id;
  std::string tool;
  std::optional<std::string> title;
  std::optional<std::string> project;
  std::optional<std::string> model;  // the model with the most tokens
  std::int64_t started = 0;          // epoch ms
  std::optional<std::int64_t> ended;
  std::int64_t requests = 0;
  std::int64_t tokens = 0;
  // The counted rows by kind: what `tokens` adds up, and the cache reads it leaves out.
  TokenCounts token_split;
  std::optional<double> cost_usd;
  std::optional<std::string> git_branch;
  // A root's sub-agent rows, earliest first; absent (not empty) on the sub-agent rows themselves.
  std::optional<std::vector<SessionRow>> subagents;
};

struct SessionPage {
  std::int64_t total = 0;  // rows after the search, before paging
  std::vector<SessionRow> items;
};

// Supplied by the caller (it reads the tools' own files); called only for the rows that a search
// tests and the rows that a page or a summary returns.
using TitleFn = std::function<std::optional<std::string>(std::string_view tool, std::string_view session_id)>;

inline constexpr std::size_t kMaxSessionPage = 500;

// Aggregates over all time within the filter's tool and project, and keeps the groups that have a
// row (their own or a sub-agent's) inside the filter's dates.
SessionAggregates session_aggregates(const LocalData& data, const PriceList& prices, const Filter& filter);

// One session's row from its aggregate and `sessions` row; `subagents` absent. An empty title
// function leaves `title` none.
SessionRow build_session_row(const LocalData& data, std::string_view tool, std::string_view session_id,
                             const SessionAgg& agg, const TitleFn& title);

// When a group ran: the earliest start and the latest end among its rows (the head's and each
// sub-agent's, as build_session_row gives them), and the session whose end that is.
struct GroupSpan {
  std::int64_t started = 0;
  std::int64_t ended = 0;
  TextPairRef last{};
};

GroupSpan group_span(const LocalData& data, const SessionAggMap& aggregates, const SessionGroup& group);

// The head's row with figures and times over the head and all its sub-agents, and one row per
// sub-agent with its own.
SessionRow build_group_row(const LocalData& data, const SessionAggMap& aggregates, const SessionGroup& group,
                           const TitleFn& title);

// `sort` "cost" orders by cost then tokens; anything else by the most recently ended. A limit of 0
// counts as 1 and one above kMaxSessionPage as kMaxSessionPage. A query, in its SearchForm, keeps
// the groups that hold it in any of their rows: the head's or a sub-agent's id, title, project,
// main model (its id or its name, shown_names.hpp) or branch.
SessionPage session_list(const LocalData& data, const PriceList& prices, const Filter& filter,
                         std::optional<std::string_view> query, std::string_view sort, std::size_t limit,
                         std::size_t offset, const TitleFn& title);

// A group as the recent sessions list it, over all time and every tool.
struct RecentGroup {
  std::string tool;
  std::string id;  // of the head
  std::optional<std::string> project;
  std::optional<std::string> model;  // the model with the most tokens
  std::int64_t tokens = 0;
  std::int64_t last_activity = 0;  // epoch ms: the group's row's `ended`
  std::string last_session;        // the session of the group whose end that is
};

// The `limit` groups most recently active, in the session list's recency order: every group with
// usage, and each session without usage that heads a group of its own and has a last activity.
std::vector<RecentGroup> recent_groups(const LocalData& data, std::size_t limit);

// One session over all time: a root with its sub-agents, or any other session alone (with an
// empty sub-agent list); none when neither it nor its sub-agents have usage rows.
std::optional<SessionRow> session_summary(const LocalData& data, const PriceList& prices,
                                          std::string_view tool, std::string_view session_id,
                                          const TitleFn& title);

}  // namespace vigil
