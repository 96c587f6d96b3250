/*
 * Builds one tool's usage upload batch from the store. Sessions are read first, then usage_hourly,
 * commits and pr_links joined to their sessions, then accounts. Each row taken is recorded as a
 * (table, rowid, version) triple in Items. SessionRule remembers the session ids read into this
 * batch, so that a joined row whose session was never acknowledged goes only alongside that
 * session. For an upload, the triples are stored in the batches table under a fresh batch id,
 * replacing any earlier usage batch; ack_batch reads them back from there.
 */
#include "collector/outbox.hpp"

#include <SQLiteCpp/Statement.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "base/json.hpp"
#include "base/sha256.hpp"
#include "base/utf8.hpp"
#include "collector/outbox_columns.hpp"
#include "collector/sql_guard.hpp"

namespace vigil {
namespace {

using outbox::integer;
using outbox::opt_integer;
using outbox::opt_text;
using outbox::text;

// Columns are read by position in read_sessions, so their order here must match those indices.
// IFNULL takes git_branch when present, else branch. The LIMIT applies the row cap in SQL because
// no session row is ever filtered out afterwards.
constexpr const char* kSessions =
    "SELECT rowid, version, session_id, started_at, last_activity_at, tool_version, remote, name,\n"
    "  IFNULL(git_branch, branch), entrypoint, is_subagent, parent_session_id, account_ref\n"
    "  FROM sessions WHERE tool=?1 AND version > sent_version ORDER BY started_at LIMIT ?2";

// There is no LIMIT here: read_joined applies the cap itself, because rows that SessionRule
// rejects must not use up the cap. Column 15 is the owning session's sent_version, which
// SessionRule tests.
constexpr const char* kUsage =
    "SELECT u.rowid, u.version, u.session_id, u.hour, u.model, u.tier, u.route, u.funding, u.requests, "
    "u.input,\n"
    "  u.output, u.cache_read, u.cw5, u.cw1h, u.reasoning, s.sent_version\n"
    "  FROM usage_hourly u JOIN sessions s ON s.tool=u.tool AND s.session_id=u.session_id\n"
    "  WHERE u.tool=?1 AND u.version > u.sent_version ORDER BY u.hour";

// The session id is column 5 and the session's sent_version is column 10; read_joined is called
// with exactly these indices.
constexpr const char* kCommits =
    "SELECT c.rowid, c.version, c.repo_remote, c.sha, c.committed_at, c.session_id, c.additions, "
    "c.deletions,\n"
    "  c.ai_additions, c.files_changed, s.sent_version\n"
    "  FROM commits c JOIN sessions s ON s.tool=c.tool AND s.session_id=c.session_id\n"
    "  WHERE c.tool=?1 AND c.version > c.sent_version ORDER BY c.committed_at";

// There is no ORDER BY, so pull-request rows are taken in whatever order SQLite returns them.
constexpr const char* kPrLinks =
    "SELECT p.rowid, p.version, p.session_id, p.url, p.host, p.number, p.evidence, s.sent_version\n"
    "  FROM pr_links p JOIN sessions s ON s.tool=p.tool AND s.session_id=p.session_id\n"
    "  WHERE p.tool=?1 AND p.version > p.sent_version";

// Accounts are not tied to sessions and are never filtered, so the cap can be set by the SQL
// LIMIT.
constexpr const char* kAccounts =
    "SELECT rowid, version, acct_tool, email, account_id, org_id, plan FROM accounts\n"
    "  WHERE tool=?1 AND version > sent_version LIMIT ?2";

// A null stays null; otherwise the value is cut to its first n characters.
std::optional<std::string> cut(const std::optional<std::string>& v, std::size_t n) {
  if (!v) return std::nullopt;
  return first_chars(*v, n);
}

// Collects the (table, rowid, version) of every row taken, in order.
class Items {
 public:
  // Triples are appended in the order the rows are read; dump() produces the JSON array of [table,
  // rowid, version] that ack_usage parses.
  void add(const char* table, std::int64_t rowid, std::int64_t version) {
    json_.push_back(Json::array({table, rowid, version}));
  }
  bool empty() const { return json_.empty(); }
  std::string dump() const { return json_.dump(); }

 private:
  Json json_ = Json::array();
};

// Rows of the joined tables go with their session, or once that session was acknowledged.
class SessionRule {
 public:
  void sent_with(std::string id) { ids_.insert(std::move(id)); }
  // A sent_version above 0 means the session was acknowledged at least once. Otherwise the id must
  // have been read into this same batch. For example, a new session left out by the 500-row cap
  // keeps its usage rows pending until a later batch carries it.
  bool allows(const std::string& id, std::int64_t session_sent_version) const {
    return session_sent_version > 0 || ids_.contains(id);
  }

 private:
  std::unordered_set<std::string> ids_;
};

// The uncut id, after lossy UTF-8 repair, is what goes into the rule. read_joined compares it with
// text() from the join column, so both sides are repaired the same way and match even past 200
// characters.
void read_sessions(SQLite::Database& db, const std::string& tool, IngestBatch& b, Items& items,
                   SessionRule& rule) {
  SQLite::Statement q(db, kSessions);
  q.bind(1, tool);
  q.bind(2, static_cast<std::int64_t>(kBatchRowCap));
  while (q.executeStep()) {
    const auto rowid = integer(q, 0);
    const auto version = integer(q, 1);
    auto id = text(q, 2);
    IngestSession s{
        .session_id = first_chars(id, 200),
        .started_at = seconds_timestamp(text(q, 3)),
        .last_activity_at = seconds_timestamp(text(q, 4)),
        .tool_version = cut(opt_text(q, 5), 100),
        .project = {.remote = cut(opt_text(q, 6), 500),
                    .name = cut(opt_text(q, 7), 200),
                    .branch = cut(opt_text(q, 8), 200)},
        .entrypoint = opt_text(q, 9).value_or("unknown"),
        .is_subagent = integer(q, 10) != 0,
        .parent_session_id = cut(opt_text(q, 11), 200),
        .account_ref = opt_text(q, 12),
    };
    // The version recorded is the one read now. If the row changes after this, its version rises
    // above what the acknowledgement stores, so the row stays pending.
    items.add("sessions", rowid, version);
    rule.sent_with(std::move(id));
    b.sessions.push_back(std::move(s));
  }
}

// Reads a joined table until `cap` rows are taken; `take` builds one row's record from the
// statement and gives the session id, whose session's sent_version is at `sent_col`.
template <class Row, class Build>
void read_joined(SQLite::Database& db, const char* sql, const std::string& tool, const char* table,
                 int id_col, int sent_col, const SessionRule& rule, Items& items, std::vector<Row>& out,
                 Build build) {
  SQLite::Statement q(db, sql);
  q.bind(1, tool);
  // The cap is tested before executeStep, so once 500 rows are taken no further row is stepped.
  while (out.size() < kBatchRowCap && q.executeStep()) {
    const auto id = text(q, id_col);
    // A rejected row is skipped before its rowid and version are recorded, so it stays pending and
    // does not count toward the cap.
    if (!rule.allows(id, integer(q, sent_col))) continue;
    const auto rowid = integer(q, 0);
    const auto version = integer(q, 1);
    out.push_back(build(q, id));
    items.add(table, rowid, version);
  }
}

// The batch tool selects the rows; each record's tool field is the account's own acct_tool column.
void read_accounts(SQLite::Database& db, const std::string& tool, IngestBatch& b, Items& items) {
  SQLite::Statement q(db, kAccounts);
  q.bind(1, tool);
  q.bind(2, static_cast<std::int64_t>(kBatchRowCap));
  while (q.executeStep()) {
    const auto rowid = integer(q, 0);
    const auto version = integer(q, 1);
    b.tool_accounts.push_back(IngestAccount{
        .tool = text(q, 2),
        .email = cut(opt_text(q, 3), 200),
        .account_id = cut(opt_text(q, 4), 200),
        .org_id = cut(opt_text(q, 5), 200),
        .plan = cut(opt_text(q, 6), 200),
    });
    items.add("accounts", rowid, version);
  }
}

}  // namespace

// sql_guard turns any SQLite::Exception, including the strict column-type checks, into an error
// Result. Sessions must be read before the joined tables, because the SessionRule is filled only
// by read_sessions.
Result<std::optional<IngestBatch>> build_usage_batch(Collector& collector, Tool tool, BatchPurpose purpose) {
  return sql_guard([&]() -> Result<std::optional<IngestBatch>> {
    auto& db = collector.db();
    const std::string name(tool_as_str(tool));
    IngestBatch b;
    Items items;
    SessionRule rule;

    read_sessions(db, name, b, items, rule);
    read_joined(db, kUsage, name, "usage_hourly", 2, 15, rule, items, b.usage_hourly,
                [](SQLite::Statement& q, const std::string& id) {
                  return IngestUsage{
                      .session_id = first_chars(id, 200),
                      .hour = text(q, 3),
                      .model = first_chars(text(q, 4), 100),
                      .tier = text(q, 5),
                      .route = text(q, 6),
                      .funding = text(q, 7),
                      .requests = integer(q, 8),
                      .tokens = {integer(q, 9), integer(q, 10), integer(q, 11), integer(q, 12),
                                 integer(q, 13), integer(q, 14)},
                  };
                });
    read_joined(db, kCommits, name, "commits", 5, 10, rule, items, b.commits,
                [](SQLite::Statement& q, const std::string& id) {
                  return IngestCommit{
                      .repo_remote = first_chars(text(q, 2), 500),
                      .sha = text(q, 3),
                      .committed_at = seconds_timestamp(text(q, 4)),
                      .session_id = first_chars(id, 200),
                      .additions = integer(q, 6),
                      .deletions = integer(q, 7),
                      .ai_additions = opt_integer(q, 8),
                      .files_changed = integer(q, 9),
                  };
                });
    read_joined(db, kPrLinks, name, "pr_links", 2, 7, rule, items, b.pr_links,
                [](SQLite::Statement& q, const std::string& id) {
                  return IngestPrLink{
                      .session_id = first_chars(id, 200),
                      .url = text(q, 3),
                      .host = text(q, 4),
                      .number = integer(q, 5),
                      .evidence = text(q, 6),
                  };
                });
    read_accounts(db, name, b, items);

    // When no table has a pending row, the result is an empty optional: no batch id is made and
    // the recorded batch is left untouched.
    if (items.empty()) return std::optional<IngestBatch>{};

    b.batch_id = new_batch_id();
    b.collector_version = std::string(kCollectorVersion);
    // For a tool named "x" and a PARSER_VERSION of 2, this yields "x@2".
    b.parser_version = name + "@" + std::to_string(PARSER_VERSION);
    b.tool = name;
    // Only an upload records its batch. A preview leaves the recorded batch alone, so an
    // acknowledgement still expected for it still matches. Deleting first keeps at most one usage
    // batch; acknowledging the replaced id afterwards finds nothing.
    if (purpose == BatchPurpose::upload) {
      db.exec("DELETE FROM batches WHERE kind='usage'");
      SQLite::Statement ins(db, "INSERT INTO batches(batch_id, kind, items) VALUES(?1, 'usage', ?2)");
      ins.bind(1, b.batch_id);
      ins.bind(2, items.dump());
      ins.exec();
    }
    return std::optional<IngestBatch>(std::move(b));
  });
}

// The seed is the three decimal numbers joined by ':', e.g. 5, 0 and 7 give "5:0:7". The first 32
// hex digits of its SHA-256, 128 bits, form the id.
std::string batch_id_from(std::uint64_t unix_nanos, std::uint64_t counter, std::uint32_t pid) {
  const std::string seed =
      std::to_string(unix_nanos) + ":" + std::to_string(counter) + ":" + std::to_string(pid);
  return sha256_hex(seed).substr(0, 32);
}

std::string new_batch_id() {
  // Ids made in the same nanosecond, by either kind of batch, still differ by the counter.
  static std::atomic<std::uint64_t> counter{0};
  // A clock reading before the epoch gives a negative count, which is clamped to 0 instead of
  // wrapping in the unsigned cast.
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return batch_id_from(ns > 0 ? static_cast<std::uint64_t>(ns) : 0, counter.fetch_add(1),
                       static_cast<std::uint32_t>(::getpid()));
}

// For a text shaped YYYY-MM-DDTHH:MM:SS followed by a fraction or offset, everything after the
// 19th byte is dropped and "Z" is appended. Texts shorter than 19 bytes come back as they are,
// with no "Z".
std::string seconds_timestamp(std::string_view text) {
  if (text.size() < 19) return std::string(text);
  // Never cut inside a character: store times are ASCII, anything else is shortened to the last
  // whole character before the 20th byte.
  return std::string(text.substr(0, char_boundary_before(text, 19))) + "Z";
}

// Counts characters by their lead bytes, skipping bytes of the form 10xxxxxx, and cuts just before
// the lead byte of character n+1. For "héllo" with n = 2: 'h' and the byte 0xC3 count as 1 and 2,
// 0xA9 is skipped, and at 'l' the count equals 2, so the three bytes "hé" are returned. n = 0
// gives an empty string.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == n) return std::string(text.substr(0, i));
    ++chars;
  }
  return std::string(text);
}

}  // namespace vigil
