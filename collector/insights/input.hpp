#pragma once
// The in-memory copy of the store that every local view starts from: all quarter-hour usage rows
// and all session rows, read in one go, plus the small lookups the views share (the filter test,
// the walk from a sub-agent to its root session, a session's project, the memoised cost of a row).
// Nothing here writes to the store.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "collector/insights/session_groups.hpp"
#include "collector/insights/stable_map.hpp"
#include "collector/tokens.hpp"

namespace SQLite {
class Database;
}

namespace vigil {

struct PriceList;

// One `usage_q` row; it covers the quarter hour [q, q + kQuarterMs). The texts of the rows that
// read_local_data reads are kept once each in their LocalData's TextPool: a store holds a hundred
// thousand rows but only some thousands of distinct session ids and a few models.
struct QuarterRow {
  std::string_view tool;
  std::string_view session_id;
  std::string_view model;  // empty when the column is NULL
  std::int64_t q = 0;      // epoch ms, UTC
  std::int64_t requests = 0;
  TokenCounts tokens{};

  friend bool operator==(const QuarterRow&, const QuarterRow&) = default;
};

inline constexpr std::int64_t kQuarterMs = 900'000;

// The date-range rule of every view: usage of the quarter hour that starts at `q` counts in
// [from, to) when the quarter overlaps the range, so a quarter that began up to fifteen minutes
// before `from` counts, and one that begins at `to` or later (usage stamped ahead of now, when
// `to` is now) does not.
inline bool quarter_in_range(std::int64_t q, std::int64_t from, std::int64_t to) {
  return from < q + kQuarterMs && q < to;
}

// Whether two texts are equal. The texts of one LocalData's rows are pooled, so equal ones are
// mostly the same bytes, which is tried before comparing.
inline bool same_text(std::string_view a, std::string_view b) {
  return (a.data() == b.data() && a.size() == b.size()) || a == b;
}

// "Tokens" in every view: cache reads and reasoning are not counted. Counts may be as large as any
// 64-bit value, so this and every sum of the views saturates (sat_add) rather than wrapping.
inline std::int64_t view_tokens(const QuarterRow& r) {
  return sat_add(sat_add(r.tokens.input, r.tokens.output), sat_add(r.tokens.cw5, r.tokens.cw1h));
}

// One `sessions` row as the views need it; its tool and id are its key in `LocalData::sessions`.
struct SessionMeta {
  std::optional<std::int64_t> started_at;        // epoch ms; none when NULL or not RFC 3339
  std::optional<std::int64_t> last_activity_at;  // epoch ms; none when NULL or not RFC 3339
  std::optional<std::string> project;            // `name`, else the last component of `cwd`
  std::optional<std::string> branch;             // `git_branch`, else `branch`; never empty
  std::optional<std::string> parent_session_id;  // never empty
  // Worked out by read_local_data once the whole table is read, as every view asks them of most
  // sessions: the head of its group (session_root) and the project the views give it
  // (session_project_view). Both view data held by the same LocalData.
  std::string_view root;
  std::optional<std::string_view> shown_project;

  friend bool operator==(const SessionMeta&, const SessionMeta&) = default;
};

// (tool, session id): the key of a session everywhere in the views.
struct SessionKey {
  std::string tool;
  std::string session_id;

  friend bool operator==(const SessionKey&, const SessionKey&) = default;
  friend auto operator<=>(const SessionKey&, const SessionKey&) = default;
};

// (tool, model): the key of prices and of the per-model table.
struct ToolModelKey {
  std::string tool;
  std::string model;

  friend bool operator==(const ToolModelKey&, const ToolModelKey&) = default;
};

// A borrowed two-text key, so lookups from a row need no copies.
struct TextPairRef {
  std::string_view first;
  std::string_view second;
};

struct TextPairHash {
  using is_transparent = void;
  std::size_t operator()(TextPairRef k) const noexcept;
  std::size_t operator()(const SessionKey& k) const noexcept {
    return (*this)(TextPairRef{k.tool, k.session_id});
  }
  std::size_t operator()(const ToolModelKey& k) const noexcept {
    return (*this)(TextPairRef{k.tool, k.model});
  }
};

struct TextPairEq {
  using is_transparent = void;
  static TextPairRef ref(const SessionKey& k) { return {k.tool, k.session_id}; }
  static TextPairRef ref(const ToolModelKey& k) { return {k.tool, k.model}; }
  static TextPairRef ref(TextPairRef k) { return k; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    const TextPairRef x = ref(a), y = ref(b);
    return x.first == y.first && x.second == y.second;
  }
};

// Every session of the store, read anew by each view: entries in blocks, not a node each.
template <class T>
using SessionMap = StableMap<SessionKey, T, TextPairHash, TextPairEq>;
template <class T>
using ToolModelMap = std::unordered_map<ToolModelKey, T, TextPairHash, TextPairEq>;
// Keyed by borrowed (tool, session id) texts, which must outlive the map.
template <class T>
using SessionRefMap = std::unordered_map<TextPairRef, T, TextPairHash, TextPairEq>;
// The same for a view's table of every session, whose entries never move and are never removed.
template <class T>
using StableRefMap = StableMap<TextPairRef, T, TextPairHash, TextPairEq>;

// Each distinct text once, at an address that stays put for the pool's life (also when the pool
// is moved), so rows can refer to their texts instead of owning copies.
class TextPool {
 public:
  TextPool();
  ~TextPool();
  TextPool(TextPool&&) noexcept;
  TextPool& operator=(TextPool&&) noexcept;

  // The pool's copy of `text`, when it holds one.
  std::optional<std::string_view> find(std::string_view text) const;
  // The pool's copy of `text`, added when new.
  std::string_view add(std::string_view text);
  // Room for `texts` distinct texts without growing.
  void reserve(std::size_t texts);
  std::size_t size() const;

 private:
  struct Texts;
  std::unique_ptr<Texts> texts_;
};

// Built once per view request and read-only afterwards. Its rows refer to its pool, so it can be
// moved but not copied.
struct LocalData {
  TextPool texts;
  std::vector<QuarterRow> rows;  // in the order SQLite returned them
  SessionMap<SessionMeta> sessions;
  std::vector<std::string> tools;  // distinct tools of rows and sessions, ascending by bytes
};

// The views' common argument: [from, to) in epoch ms, optionally narrowed to a tool and a project.
struct Filter {
  std::optional<std::string> tool;
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::optional<std::string> project;
};

// Reads both tables in full over a read-only store connection. Any SQLite failure, including
// one part-way through a table, is kStoreReadError: partial data would make the views look
// complete while they are not. Rows that cannot be read as the views need them are skipped.
Result<LocalData> read_local_data(SQLite::Database& db);

// The label the views show for usage whose session has no project; as a project filter it
// selects exactly that usage.
inline constexpr std::string_view kNoProject = "(no project)";

// Tool, then quarter_in_range, then project (project_matches).
bool row_matches(const LocalData& data, const QuarterRow& row, const Filter& filter);

// Whether the session's project, or kNoProject when it has none, is `wanted`: the project test of
// every view, so the "(no project)" row of the project table can be chosen as a filter.
bool project_matches(const LocalData& data, std::string_view tool, std::string_view session_id,
                     std::string_view wanted);

// The session's row, when `sessions` has one.
const SessionMeta* session_meta(const LocalData& data, std::string_view tool, std::string_view session_id);

// The head of the session's group (group_root). A session without a `sessions` row heads its own.
std::string find_session_info(const LocalData& data, std::string_view tool, std::string_view session_id);
// The same without a copy: `session_id` itself or a parent id held by `data`.
std::string_view session_root(const LocalData& data, std::string_view tool, std::string_view session_id);

// The root's project when it has one, else the session's own.
std::optional<std::string> session_project(const LocalData& data, std::string_view tool,
                                           std::string_view session_id);
// The same without a copy: a view of a project held by `data`.
std::optional<std::string_view> session_project_view(const LocalData& data, std::string_view tool,
                                                     std::string_view session_id);

// One per view computation: the caller's price-list snapshot and a memo of the model lookups, so
// normalising and looking up runs once per distinct (tool, model) rather than once per row.
class PriceCache {
 public:
  explicit PriceCache(const PriceList& list);
  ~PriceCache();
  PriceCache(const PriceCache&) = delete;
  PriceCache& operator=(const PriceCache&) = delete;

  // Distinct (tool, model) pairs looked up so far.
  std::size_t lookups() const;

 private:
  friend std::optional<double> add_usage(PriceCache& cache, const QuarterRow& row);
  struct Memo;
  const PriceList& list_;
  std::unique_ptr<Memo> memo_;
};

// US dollars of one row; none when its model or a counter it uses has no price (never 0 for
// "unknown": 0 is a price).
std::optional<double> add_usage(PriceCache& cache, const QuarterRow& row);

// How the views show a summed cost: rounded to six decimals (halves away from zero) when some row
// had a price or no row had unpriced tokens; none otherwise.
std::optional<double> shown_cost(double cost, bool priced, bool has_unpriced);

}  // namespace vigil
