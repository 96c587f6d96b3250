#include "collector/insights/input.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "base/time.hpp"
#include "collector/each_row.hpp"
#include "collector/insights/prices.hpp"
#include "collector/insights/text.hpp"
#include "collector/store.hpp"

namespace vigil {
namespace {

// NULL model and counters read as "" and 0 (in C++: IFNULL in the query doubled SQLite's work per row).
constexpr const char* kQuarterColumns =
    "tool, session_id, q, model, requests, input, output, cache_read, cw5, cw1h, reasoning";
constexpr const char* kQuarterFrom = "FROM usage_q";

// Room for the rows is made up front from the largest row id, which SQLite finds in one descent
// of the table: COUNT(*) walks a whole index, about a quarter of all the pages a read touches.
// Sessions keep their row ids (they are updated in place), so theirs is about their number; quarter
// rows are rewritten on every re-aggregation, so theirs only bounds the number from above.
constexpr const char* kQuarterRowIdSql = "SELECT max(rowid) FROM usage_q";
constexpr const char* kSessionRowIdSql = "SELECT max(rowid) FROM sessions";
constexpr const char* kPageBytesSql =
    "SELECT page_count * page_size FROM pragma_page_count, pragma_page_size";
// No stored row takes fewer bytes of the file than this, so the file's size bounds the number of
// rows however large a row id has grown.
constexpr std::int64_t kMinRowBytes = 32;

constexpr const char* kSessionColumns =
    "tool, session_id, started_at, last_activity_at, name, cwd, IFNULL(git_branch, branch), "
    "parent_session_id";
constexpr const char* kSessionFrom = "FROM sessions";

std::optional<std::string> non_empty(std::optional<std::string> s) {
  if (s && s->empty()) return std::nullopt;
  return s;
}

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// The final component of a path as a Windows path reads: a path ending in a root, a drive, a
// share or ".." has none; "." components and trailing separators are ignored.
std::optional<std::string> final_component(std::string_view path) {
  std::size_t pos = 0;
  std::size_t prefix_parts = 0;  // leading components that name a share, not a folder
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    prefix_parts = 2;  // \\server\share (or \\?\C:)
  } else if (path.size() >= 2 && path[1] == ':' &&
             ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    pos = 2;  // the drive itself is never a component
  }
  std::size_t parts = 0;
  std::string_view last;
  while (pos <= path.size()) {
    std::size_t end = pos;
    while (end < path.size() && !is_separator(path[end])) ++end;
    const auto part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") {
      ++parts;
      last = part;
    }
    pos = end + 1;
  }
  if (parts <= prefix_parts) return std::nullopt;
  if (last == "..") return std::nullopt;
  return std::string(last);
}

std::optional<std::string> project_of(std::optional<std::string_view> name,
                                      std::optional<std::string_view> cwd) {
  if (name && !name->empty()) return std::string(*name);
  if (!cwd) return std::nullopt;
  return final_component(*cwd);
}

// A hash of a short text for the views' tables, eight bytes at a step. The texts are session ids,
// tools and models, tens of bytes each; hashing them was a twentieth of every view, most of it in
// the library's general-purpose hash. The keys come from the local store, so nothing here needs to
// withstand chosen collisions.
std::uint64_t hash_text(std::string_view text, std::uint64_t seed) {
  constexpr std::uint64_t kMul = 0x9e3779b97f4a7c15ULL;
  std::uint64_t h = seed ^ (text.size() * kMul);
  const char* p = text.data();
  std::size_t left = text.size();
  for (; left >= 8; p += 8, left -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * kMul;
    h ^= h >> 32;
  }
  std::uint64_t tail = 0;
  // An empty view may have no address at all (a NULL model reads as one), which memcpy must not get.
  if (left > 0) std::memcpy(&tail, p, left);
  h = (h ^ tail) * kMul;
  return h ^ (h >> 29);
}

// A text value that is valid UTF-8.
std::optional<std::string_view> checked_text(sqlite3_value* v) {
  const auto s = value_text(v);
  if (!s || !is_valid_utf8(*s)) return std::nullopt;
  return s;
}

// Reads a text column whose value mostly repeats the previous row's: the previous row's pooled
// text serves then, otherwise the pool's (texts are checked once, when they enter the pool).
bool read_pooled_text(sqlite3_value* v, TextPool& pool, std::string_view& into,
                      std::optional<std::string_view> previous) {
  const auto s = value_text(v);
  if (!s) return false;
  if (previous && *s == *previous) {
    into = *previous;
    return true;
  }
  if (const auto pooled = pool.find(*s)) {
    into = *pooled;
    return true;
  }
  if (!is_valid_utf8(*s)) return false;
  into = pool.add(*s);
  return true;
}

// The few texts a column repeats (tools, models), looked at before the pool's hash.
class RecentTexts {
 public:
  std::optional<std::string_view> find(std::string_view text) const {
    for (std::size_t i = 0; i < used_; ++i) {
      if (texts_[i] == text) return texts_[i];
    }
    return std::nullopt;
  }
  void remember(std::string_view pooled) {
    texts_[next_] = pooled;
    next_ = (next_ + 1) % texts_.size();
    used_ = std::max(used_, next_ == 0 ? texts_.size() : next_);
  }

 private:
  std::array<std::string_view, 16> texts_{};
  std::size_t next_ = 0;
  std::size_t used_ = 0;
};

// A text column of a quarter row: the previous row's text, a recent one, else the pool's.
bool read_row_text(sqlite3_value* v, TextPool& pool, std::string_view& into,
                   std::optional<std::string_view> previous, RecentTexts* recent) {
  if (recent != nullptr) {
    const auto s = value_text(v);
    if (s && (!previous || *s != *previous)) {
      if (const auto seen = recent->find(*s)) {
        into = *seen;
        return true;
      }
    }
  }
  if (!read_pooled_text(v, pool, into, previous)) return false;
  if (recent != nullptr && (!previous || into.data() != previous->data())) recent->remember(into);
  return true;
}

// The quarter keys' epoch times. A session's quarter rows are written one after another, so a
// row's key mostly starts with the same date as the previous row's; the day's epoch is then kept
// and only the time of day of the next key is read. Anything else goes through parse_rfc3339, and
// the shortcut gives what it gives: it is taken only for the store's own "YYYY-MM-DDTHH:MM:SSZ"
// shape behind a date that parsed, in years where no time of day can leave the clock's range.
class QuarterTimes {
 public:
  std::optional<std::int64_t> epoch_ms(std::string_view q) {
    if (known_ && q.size() == kShape && std::memcmp(q.data(), date_.data(), kDateChars) == 0) {
      if (const auto ms = time_of_day_ms(q)) return day_ms_ + *ms;
    }
    const auto t = parse_rfc3339(q);
    if (!t) return std::nullopt;
    const std::int64_t ms = to_unix_ms(*t);
    remember(q, ms);
    return ms;
  }

 private:
  static constexpr std::size_t kShape = 20;      // "YYYY-MM-DDTHH:MM:SSZ"
  static constexpr std::size_t kDateChars = 10;  // "YYYY-MM-DD"

  static int two_digits(std::string_view s, std::size_t at) {
    const auto d = [](char c) { return c >= '0' && c <= '9' ? c - '0' : -100; };
    return d(s[at]) * 10 + d(s[at + 1]);
  }
  // "THH:MM:SSZ" of the shape, as parse_rfc3339 reads it (a leap second included); none otherwise.
  static std::optional<std::int64_t> time_of_day_ms(std::string_view q) {
    if (q[10] != 'T' || q[13] != ':' || q[16] != ':' || q[19] != 'Z') return std::nullopt;
    const int hours = two_digits(q, 11);
    const int minutes = two_digits(q, 14);
    const int seconds = two_digits(q, 17);
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 60) {
      return std::nullopt;
    }
    return std::int64_t{hours} * 3'600'000 + std::int64_t{minutes} * 60'000 + std::int64_t{seconds} * 1'000;
  }
  void remember(std::string_view q, std::int64_t ms) {
    known_ = false;
    if (q.size() != kShape) return;
    const auto time = time_of_day_ms(q);
    const int year = two_digits(q, 0) * 100 + two_digits(q, 2);
    // The clock holds 1677-09-21 to 2262-04-11, and parse_rfc3339 pins texts of its first hour.
    if (!time || year < 1678 || year > 2261) return;
    std::memcpy(date_.data(), q.data(), kDateChars);
    day_ms_ = ms - *time;
    known_ = true;
  }

  bool known_ = false;
  std::array<char, kDateChars> date_{};
  std::int64_t day_ms_ = 0;
};

// At least the number of rows of the table whose largest row id `sql` asks for, and at most what
// the file could hold.
std::size_t rows_bound(SQLite::Database& db, const char* sql, std::int64_t file_bytes) {
  const std::int64_t largest = db.execAndGet(sql).getInt64();  // NULL (no rows) reads as 0
  return static_cast<std::size_t>(std::clamp<std::int64_t>(largest, 0, file_bytes / kMinRowBytes));
}

// `sessions`: the number of session rows, about as many as distinct session ids in the rows.
void read_quarters(SQLite::Database& db, std::size_t sessions, std::int64_t file_bytes, LocalData& out) {
  // Sized up front: growing a vector of hundreds of thousands of rows costs more than the bound.
  out.rows.reserve(rows_bound(db, kQuarterRowIdSql, file_bytes));
  out.texts.reserve(sessions + 64);
  RecentTexts tools;
  RecentTexts models;
  QuarterTimes times;
  each_row(db, kQuarterColumns, kQuarterFrom, [&](RowValues v) {
    // Filled in place and taken back when the row turns out unreadable: rows are many, bad ones rare.
    QuarterRow& r = out.rows.emplace_back();
    const QuarterRow* prev = out.rows.size() > 1 ? &out.rows[out.rows.size() - 2] : nullptr;
    const auto previous = [&](std::string_view QuarterRow::*field) {
      return prev ? std::optional<std::string_view>(prev->*field) : std::nullopt;
    };
    // The quarter needs no UTF-8 check: what parses as a time is ASCII.
    const auto q = value_text(v[2]);
    bool ok = q && read_row_text(v[0], out.texts, r.tool, previous(&QuarterRow::tool), &tools) &&
              read_row_text(v[1], out.texts, r.session_id, previous(&QuarterRow::session_id), nullptr);
    if (ok && sqlite3_value_type(v[3]) != SQLITE_NULL) {
      ok = read_row_text(v[3], out.texts, r.model, previous(&QuarterRow::model), &models);
    }  // else the model stays empty
    TokenCounts& t = r.tokens;
    std::int64_t* counters[] = {&r.requests, &t.input, &t.output,   &t.cache_read,
                                &t.cw5,      &t.cw1h,  &t.reasoning};
    for (std::size_t i = 0; i < 7 && ok; ++i) {
      sqlite3_value* value = v[4 + i];
      const int type = sqlite3_value_type(value);
      ok = type == SQLITE_INTEGER || type == SQLITE_NULL;
      if (type == SQLITE_INTEGER) *counters[i] = sqlite3_value_int64(value);
    }
    const auto start = ok ? times.epoch_ms(*q) : std::nullopt;
    if (!start) {
      out.rows.pop_back();
      return;
    }
    r.q = *start;
  });
}

// A nullable text column: outer none means the row cannot be read (wrong type or bad UTF-8).
std::optional<std::optional<std::string_view>> optional_text(sqlite3_value* v) {
  if (sqlite3_value_type(v) == SQLITE_NULL) return std::optional<std::string_view>{};
  const auto s = checked_text(v);
  if (!s) return std::nullopt;
  return std::optional<std::string_view>{*s};
}

std::optional<std::string> owned(std::optional<std::string_view> s) {
  if (!s) return std::nullopt;
  return std::string(*s);
}

std::optional<std::int64_t> epoch_ms(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const auto t = parse_rfc3339(*text);
  if (!t) return std::nullopt;
  return to_unix_ms(*t);
}

void read_sessions(SQLite::Database& db, std::size_t sessions, LocalData& out) {
  out.sessions.reserve(sessions);
  each_row(db, kSessionColumns, kSessionFrom, [&](RowValues v) {
    const auto tool = checked_text(v[0]);
    const auto session = checked_text(v[1]);
    if (!tool || !session) return;
    std::optional<std::string_view> rest[6];
    for (std::size_t i = 0; i < 6; ++i) {
      const auto t = optional_text(v[2 + i]);
      if (!t) return;
      rest[i] = *t;
    }
    SessionKey key{std::string(*tool), std::string(*session)};
    SessionMeta m;
    m.started_at = epoch_ms(rest[0]);
    m.last_activity_at = epoch_ms(rest[1]);
    m.project = project_of(rest[2], rest[3]);
    m.branch = non_empty(owned(rest[4]));
    m.parent_session_id = non_empty(owned(rest[5]));
    out.sessions.insert_or_assign(std::move(key), std::move(m));
  });
}

// The head of the session's group, over the table as read.
std::string_view walk_to_root(const LocalData& data, std::string_view tool, std::string_view session_id) {
  return group_root(session_id, [&](std::string_view current) -> std::optional<std::string_view> {
    const auto it = data.sessions.find(TextPairRef{tool, current});
    if (it == data.sessions.end()) return std::nullopt;
    const auto& parent = it->second.parent_session_id;
    if (!parent || *parent == current) return std::nullopt;
    return std::string_view(*parent);
  });
}

// Every session's root and its project, which is its root's when the root has one. One pass: a
// session without a parent is its own root, and the rest (sub-agents, a tenth or so) look theirs up.
void resolve_roots_and_projects(LocalData& data) {
  for (auto& [key, meta] : data.sessions) {
    const SessionMeta* root = &meta;
    meta.root = key.session_id;
    if (meta.parent_session_id) {
      meta.root = walk_to_root(data, key.tool, key.session_id);
      if (meta.root != key.session_id) {
        const auto it = data.sessions.find(TextPairRef{key.tool, meta.root});
        root = it == data.sessions.end() ? nullptr : &it->second;
      }
    }
    if (root != nullptr && root->project) {
      meta.shown_project = *root->project;
    } else if (meta.project) {
      meta.shown_project = *meta.project;
    }
  }
}

}  // namespace

struct TextPool::Texts {
  static constexpr std::size_t kChunkBytes = 64 * 1024;
  static constexpr std::size_t kFirstSlots = 64;
  // Texts are copied into chunks that never move, so a text keeps its address however the table
  // grows or the pool moves; one allocation per chunk instead of one or two per text.
  std::vector<std::unique_ptr<char[]>> chunks;
  std::size_t used = 0;      // bytes taken in the last chunk
  std::size_t capacity = 0;  // its size
  // Open addressing over the texts' hashes, at most half full, a power of two long: a store's read
  // passes every session id through here, and a node set allocated (and freed) a node for each.
  struct Slot {
    std::uint64_t hash = 0;
    const char* data = nullptr;  // null: free
    std::size_t size = 0;
  };
  std::vector<Slot> slots;
  std::size_t count = 0;
  // The empty text has no copy, so it cannot sit in a slot.
  bool has_empty = false;

  std::string_view keep(std::string_view text) {
    if (text.size() > capacity - used) {
      capacity = std::max(kChunkBytes, text.size());
      chunks.push_back(std::make_unique_for_overwrite<char[]>(capacity));
      used = 0;
    }
    char* at = chunks.back().get() + used;
    std::copy(text.begin(), text.end(), at);
    used += text.size();
    return {at, text.size()};
  }

  // Where the slot that holds `text` is, or the free one where it would go. Never full.
  std::size_t probe(std::string_view text, std::uint64_t hash) const {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots[at];
      if (slot.data == nullptr || (slot.hash == hash && std::string_view(slot.data, slot.size) == text)) {
        return at;
      }
    }
  }

  void grow(std::size_t wanted) {
    if (wanted <= slots.size()) return;
    std::vector<Slot> old = std::exchange(slots, std::vector<Slot>(wanted));
    for (const Slot& slot : old) {
      if (slot.data != nullptr) slots[probe({slot.data, slot.size}, slot.hash)] = slot;
    }
  }
};

TextPool::TextPool() : texts_(std::make_unique<Texts>()) {}
TextPool::~TextPool() = default;
TextPool::TextPool(TextPool&&) noexcept = default;
TextPool& TextPool::operator=(TextPool&&) noexcept = default;

std::optional<std::string_view> TextPool::find(std::string_view text) const {
  if (text.empty())
    return texts_->has_empty ? std::optional<std::string_view>(std::string_view{}) : std::nullopt;
  if (texts_->slots.empty()) return std::nullopt;
  const auto& slot = texts_->slots[texts_->probe(text, hash_text(text, 0))];
  if (slot.data == nullptr) return std::nullopt;
  return std::string_view(slot.data, slot.size);
}

std::string_view TextPool::add(std::string_view text) {
  if (text.empty()) {
    texts_->has_empty = true;
    return {};
  }
  Texts& t = *texts_;
  t.grow(std::max(Texts::kFirstSlots, std::bit_ceil(2 * (t.count + 1))));
  const std::uint64_t hash = hash_text(text, 0);
  Texts::Slot& slot = t.slots[t.probe(text, hash)];
  if (slot.data == nullptr) {
    const std::string_view kept = t.keep(text);
    slot = Texts::Slot{hash, kept.data(), kept.size()};
    ++t.count;
  }
  return {slot.data, slot.size};
}

void TextPool::reserve(std::size_t texts) {
  texts_->grow(std::bit_ceil(2 * texts + 2));
}

std::size_t TextPool::size() const {
  return texts_->count + (texts_->has_empty ? 1 : 0);
}

std::size_t TextPairHash::operator()(TextPairRef k) const noexcept {
  return hash_text(k.second, hash_text(k.first, 0));
}

Result<LocalData> read_local_data(SQLite::Database& db) {
  LocalData data;
  try {
    const std::int64_t file_bytes = db.execAndGet(kPageBytesSql).getInt64();
    const std::size_t sessions = rows_bound(db, kSessionRowIdSql, file_bytes);
    read_quarters(db, sessions, file_bytes, data);
    read_sessions(db, sessions, data);
    resolve_roots_and_projects(data);
  } catch (const SQLite::Exception&) {
    return fail(ErrorKind::store, std::string(kStoreReadError));
  }
  std::set<std::string, std::less<>> tools;
  // Rows and sessions come in runs of one tool.
  std::optional<std::string_view> previous;
  const auto add_tool = [&](std::string_view tool) {
    if (previous == tool) return;
    previous = tool;
    if (!tools.contains(tool)) tools.emplace(tool);
  };
  for (const auto& r : data.rows) add_tool(r.tool);
  for (const auto& [key, meta] : data.sessions) add_tool(key.tool);
  data.tools.assign(tools.begin(), tools.end());
  return data;
}

bool row_matches(const LocalData& data, const QuarterRow& row, const Filter& filter) {
  if (filter.tool && *filter.tool != row.tool) return false;
  if (!quarter_in_range(row.q, filter.from, filter.to)) return false;
  return !filter.project || project_matches(data, row.tool, row.session_id, *filter.project);
}

bool project_matches(const LocalData& data, std::string_view tool, std::string_view session_id,
                     std::string_view wanted) {
  const auto project = session_project_view(data, tool, session_id);
  return project ? *project == wanted : wanted == kNoProject;
}

std::string find_session_info(const LocalData& data, std::string_view tool, std::string_view session_id) {
  return std::string(session_root(data, tool, session_id));
}

const SessionMeta* session_meta(const LocalData& data, std::string_view tool, std::string_view session_id) {
  const auto it = data.sessions.find(TextPairRef{tool, session_id});
  return it == data.sessions.end() ? nullptr : &it->second;
}

std::string_view session_root(const LocalData& data, std::string_view tool, std::string_view session_id) {
  const SessionMeta* meta = session_meta(data, tool, session_id);
  return meta ? meta->root : session_id;
}

std::optional<std::string> session_project(const LocalData& data, std::string_view tool,
                                           std::string_view session_id) {
  const auto project = session_project_view(data, tool, session_id);
  if (!project) return std::nullopt;
  return std::string(*project);
}

std::optional<std::string_view> session_project_view(const LocalData& data, std::string_view tool,
                                                     std::string_view session_id) {
  // A session without a row is its own root and has no project.
  const SessionMeta* meta = session_meta(data, tool, session_id);
  return meta ? meta->shown_project : std::nullopt;
}

struct PriceCache::Memo {
  using Entry = std::pair<const ToolModelKey, std::optional<ProviderPrice>>;
  ToolModelMap<std::optional<ProviderPrice>> prices;
  // The entries of the last two lookups, newest first: runs of rows share their (tool, model) or
  // alternate between two, and map entries never move.
  const Entry* last = nullptr;
  const Entry* before_last = nullptr;
};

PriceCache::PriceCache(const PriceList& list) : list_(list), memo_(std::make_unique<Memo>()) {}
PriceCache::~PriceCache() = default;

std::size_t PriceCache::lookups() const {
  return memo_->prices.size();
}

std::optional<double> add_usage(PriceCache& cache, const QuarterRow& row) {
  auto& memo = *cache.memo_;
  const auto is_for = [&](const PriceCache::Memo::Entry* e) {
    return e != nullptr && e->first.model == row.model && e->first.tool == row.tool;
  };
  if (!is_for(memo.last)) {
    if (is_for(memo.before_last)) {
      std::swap(memo.last, memo.before_last);
    } else {
      auto it = memo.prices.find(TextPairRef{row.tool, row.model});
      if (it == memo.prices.end()) {
        it = memo.prices
                 .try_emplace(ToolModelKey{std::string(row.tool), std::string(row.model)},
                              price_for_model(cache.list_, row.tool, row.model))
                 .first;
      }
      memo.before_last = memo.last;
      memo.last = &*it;
    }
  }
  const auto& price = memo.last->second;
  if (!price) return std::nullopt;
  return cost_usd_of(price->provider, price->price, row.tokens);
}

std::optional<double> shown_cost(double cost, bool priced, bool has_unpriced) {
  if (!priced && has_unpriced) return std::nullopt;
  return std::round(cost * 1'000'000.0) / 1'000'000.0;
}

}  // namespace vigil
