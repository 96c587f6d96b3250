#include "collector/store_writes.hpp"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "collector/sql_guard.hpp"
#include "collector/sql_values.hpp"

namespace vigil {
namespace {

using OptText = std::optional<std::string>;

void bind_text(SQLite::Statement& st, int i, std::string_view v) {
  st.bind(i, std::string(v));
}

// Runs a statement with its parameters bound; `Statements::use` resets it before its next use, also
// after a failure.
void run_reused(SQLite::Statement& st) {
  st.exec();
}

constexpr const char* kRecUpsert =
    "INSERT INTO "
    "recs(tool,key,session_id,ts,hour,model,tier,route,input,output,cache_read,cw5,cw1h,reasoning,"
    "ordinal,fp)\n"
    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16)\n"
    "ON CONFLICT(tool,key,session_id) DO UPDATE SET ts=excluded.ts,hour=excluded.hour,model=excluded.model,\n"
    "tier=excluded.tier,route=excluded.route,input=excluded.input,output=excluded.output,\n"
    "cache_read=excluded.cache_read,cw5=excluded.cw5,cw1h=excluded.cw1h,reasoning=excluded.reasoning,\n"
    "ordinal=excluded.ordinal,fp=excluded.fp\n"
    "WHERE excluded.tool='codex'\n"
    "OR excluded.input+excluded.output+excluded.cache_read+excluded.cw5+excluded.cw1h\n"
    "> recs.input+recs.output+recs.cache_read+recs.cw5+recs.cw1h";

constexpr const char* kMarkDirty = "INSERT OR IGNORE INTO dirty VALUES(?1,?2)";
constexpr const char* kDeleteSession = "DELETE FROM recs WHERE tool=?1 AND session_id=?2";
constexpr const char* kDeleteRecent = "DELETE FROM recs WHERE tool=?1 AND session_id=?2 AND ts>=?3";
// Before a session's records are deleted, the other sessions holding their keys are marked dirty:
// a key the re-read does not bring back leaves the session, and the next session holding it must
// be recomputed to count it. Once deleted, the key no longer leads to them. CROSS JOIN keeps the
// session's own few records as the outer loop, each key then found through the primary key; left
// to itself the planner walks every record of the tool instead, once per re-read file.
constexpr const char* kMarkSharers =
    "INSERT OR IGNORE INTO dirty SELECT DISTINCT r2.tool, r2.session_id FROM recs r1\n"
    "CROSS JOIN recs r2 ON r2.tool=r1.tool AND r2.key=r1.key\n"
    "WHERE r1.tool=?1 AND r1.session_id=?2 AND r2.session_id<>?2";
constexpr const char* kMarkRecentSharers =
    "INSERT OR IGNORE INTO dirty SELECT DISTINCT r2.tool, r2.session_id FROM recs r1\n"
    "CROSS JOIN recs r2 ON r2.tool=r1.tool AND r2.key=r1.key\n"
    "WHERE r1.tool=?1 AND r1.session_id=?2 AND r1.ts>=?3 AND r2.session_id<>?2";
constexpr const char* kReadSession =
    "SELECT started_at,last_activity_at,tool_version,cwd,branch,entrypoint,is_subagent,"
    "parent_session_id,version\n"
    "FROM sessions WHERE tool=?1 AND session_id=?2";
constexpr const char* kInsertSession =
    "INSERT INTO sessions(tool,session_id,started_at,last_activity_at,tool_version,cwd,branch,"
    "entrypoint,is_subagent,parent_session_id,account_ref) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)";
constexpr const char* kUpdateSession =
    "UPDATE sessions SET started_at=?3,last_activity_at=?4,tool_version=?5,cwd=?6,branch=?7,"
    "entrypoint=?8,is_subagent=?9,parent_session_id=?10,version=version+1 "
    "WHERE tool=?1 AND session_id=?2";
constexpr const char* kReadPrLink =
    "SELECT evidence FROM pr_links WHERE tool=?1 AND session_id=?2 AND url=?3";
constexpr const char* kInsertPrLink =
    "INSERT INTO pr_links(tool,session_id,url,host,number,evidence) VALUES(?1,?2,?3,?4,?5,?6)";
constexpr const char* kRaisePrLink =
    "UPDATE pr_links SET evidence=?4, version=version+1 "
    "WHERE tool=?1 AND session_id=?2 AND url=?3";
constexpr const char* kInsertContent =
    "INSERT OR IGNORE INTO content(tool,item_id,session_id,ts,kind,tool_name,text,redactions) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8)";
constexpr const char* kInsertAiLine = "INSERT OR IGNORE INTO ai_lines VALUES(?1,?2,?3)";
constexpr const char* kUpsertFileState =
    "INSERT INTO files(path,tool,file_id,size,offset,tail_hash,parser) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7) "
    "ON CONFLICT(path) DO UPDATE SET file_id=?3,size=?4,offset=?5,tail_hash=?6,parser=?7";

// A stored session as the merge sees it; every column may be NULL in an old or foreign row.
struct StoredSession {
  OptText started_at;
  OptText last_activity_at;
  OptText tool_version;
  OptText cwd;
  OptText branch;
  OptText entrypoint;
  std::optional<std::int64_t> is_subagent;
  OptText parent_session_id;

  friend bool operator==(const StoredSession&, const StoredSession&) = default;
};

StoredSession merge(const StoredSession& stored, const SessionInfo& seen) {
  StoredSession m = stored;
  const auto earlier = [](const OptText& a, const std::string& b) { return (!a || b < *a) ? b : *a; };
  const auto later = [](const OptText& a, const std::string& b) { return (!a || b > *a) ? b : *a; };
  m.started_at = earlier(stored.started_at, seen.started_at);
  m.last_activity_at = later(stored.last_activity_at, seen.last_activity_at);
  if (seen.tool_version) m.tool_version = seen.tool_version;
  if (seen.cwd) m.cwd = seen.cwd;
  if (seen.branch) m.branch = seen.branch;
  if (seen.entrypoint) m.entrypoint = seen.entrypoint;
  if (seen.is_subagent) m.is_subagent = 1;
  if (seen.parent_session_id) m.parent_session_id = seen.parent_session_id;
  return m;
}

// Whether the record's total, summed as the upsert's condition sums it, fits 64 bits (SQLite
// would go over to floating point otherwise); `total` gets it.
bool record_total(const UsageRecord& r, std::int64_t& total) {
  const TokenCounts& t = r.tokens;
  total = t.input;
  for (const std::int64_t v : {t.output, t.cache_read, t.cw5, t.cw1h}) {
    if (__builtin_add_overflow(total, v, &total)) return false;
  }
  return true;
}

struct KeyHash {
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& k) const noexcept {
    const std::hash<std::string_view> h;
    return h(k.first) ^ (h(k.second) * 0x9E3779B97F4A7C15ull);
  }
};

// The records whose upserts decide the stored rows. The lines of one response each repeat its
// usage, and `kRecUpsert` keeps per (key, session) the last record for Codex and otherwise the
// first record of the largest total. Writing only that record, in the place of the key's first
// record (where its row is inserted), leaves `recs` exactly as writing all of them in turn would,
// at half the statements. With a total over 64 bits the records all go in, in order.
std::vector<const UsageRecord*> deciding_records(std::string_view tool,
                                                 const std::vector<UsageRecord>& usage) {
  std::vector<const UsageRecord*> out;
  out.reserve(usage.size());
  const bool last_wins = tool == "codex";
  std::unordered_map<std::pair<std::string_view, std::string_view>, std::size_t, KeyHash> at;
  at.reserve(usage.size());
  for (const UsageRecord& r : usage) {
    const auto [it, fresh] = at.try_emplace({r.key, r.session_id}, out.size());
    if (fresh) {
      out.push_back(&r);
      continue;
    }
    const UsageRecord*& kept = out[it->second];
    if (last_wins) {
      kept = &r;
      continue;
    }
    std::int64_t kept_total = 0;
    std::int64_t total = 0;
    if (!record_total(*kept, kept_total) || !record_total(r, total)) {
      out.clear();
      for (const UsageRecord& each : usage) out.push_back(&each);
      return out;
    }
    if (total > kept_total) kept = &r;
  }
  // Distinct (key, session) pairs: their upserts touch different rows and commute, so they run in
  // the order of the primary key, where neighbouring keys share index pages.
  std::sort(out.begin(), out.end(), [](const UsageRecord* a, const UsageRecord* b) {
    if (const int c = a->key.compare(b->key); c != 0) return c < 0;
    return a->session_id < b->session_id;
  });
  return out;
}

// A sink's lines in the order of the table's key. The sink holds each line once per session, and
// `kInsertAiLine` ignores a line the table holds already.
std::vector<const AiLine*> ai_lines_in_key_order(const std::vector<AiLine>& lines) {
  std::vector<const AiLine*> out;
  out.reserve(lines.size());
  for (const AiLine& l : lines) out.push_back(&l);
  std::sort(out.begin(), out.end(), [](const AiLine* a, const AiLine* b) {
    if (const int c = a->session_id.compare(b->session_id); c != 0) return c < 0;
    return a->h < b->h;
  });
  return out;
}

}  // namespace

// One slot per statement text, prepared on first use. `use` hands the statement back reset, so a
// statement left half-run by a failed call (the caller's rollback undoes its writes) starts over.
struct StoreWriter::Statements {
  explicit Statements(SQLite::Database& connection) : db(connection) {}

  SQLite::Database& db;
  std::optional<SQLite::Statement> mark, sharers, recent_sharers, del_session, del_recent, rec, read_session,
      insert_session, update_session, read_pr, insert_pr, raise_pr, content, ai_line, file_state;

  SQLite::Statement& use(std::optional<SQLite::Statement>& slot, const char* sql) {
    if (!slot) {
      slot.emplace(db, sql);
    } else {
      (void)slot->tryReset();  // an earlier failure was reported where it happened
    }
    return *slot;
  }

  // After a failure: no statement stays in progress while the caller rolls back.
  Status settle(Status status) {
    if (!status) {
      for (auto* slot :
           {&mark, &sharers, &recent_sharers, &del_session, &del_recent, &rec, &read_session, &insert_session,
            &update_session, &read_pr, &insert_pr, &raise_pr, &content, &ai_line, &file_state}) {
        if (*slot) (void)(*slot)->tryReset();
      }
    }
    return status;
  }

  void mark_dirty(std::string_view tool, const std::string& id) {
    SQLite::Statement& st = use(mark, kMarkDirty);
    bind_text(st, 1, tool);
    st.bind(2, id);
    run_reused(st);
  }

  void write_sessions(std::string_view tool, const RecordSink& sink, const OptText& account_ref);
  void write_pr_links(std::string_view tool, const RecordSink& sink);
};

void StoreWriter::Statements::write_sessions(std::string_view tool, const RecordSink& sink,
                                             const OptText& account_ref) {
  for (const auto& [id, seen] : sink.sessions) {
    if (seen.started_at.empty()) continue;  // never touched with a time
    mark_dirty(tool, id);

    SQLite::Statement& read = use(read_session, kReadSession);
    bind_text(read, 1, tool);
    read.bind(2, id);
    std::optional<StoredSession> stored;
    if (read.executeStep()) {
      stored =
          StoredSession{opt_text(read.getColumn(0)), opt_text(read.getColumn(1)), opt_text(read.getColumn(2)),
                        opt_text(read.getColumn(3)), opt_text(read.getColumn(4)), opt_text(read.getColumn(5)),
                        opt_int(read.getColumn(6)),  opt_text(read.getColumn(7))};
    }
    read.reset();

    if (!stored) {
      SQLite::Statement& insert = use(insert_session, kInsertSession);
      bind_text(insert, 1, tool);
      insert.bind(2, id);
      insert.bind(3, seen.started_at);
      insert.bind(4, seen.last_activity_at);
      bind_opt(insert, 5, seen.tool_version);
      bind_opt(insert, 6, seen.cwd);
      bind_opt(insert, 7, seen.branch);
      bind_opt(insert, 8, seen.entrypoint);
      insert.bind(9, static_cast<std::int64_t>(seen.is_subagent ? 1 : 0));
      bind_opt(insert, 10, seen.parent_session_id);
      bind_opt(insert, 11, account_ref);
      run_reused(insert);
      continue;
    }

    const StoredSession merged = merge(*stored, seen);
    if (merged == *stored) continue;
    SQLite::Statement& update = use(update_session, kUpdateSession);
    bind_text(update, 1, tool);
    update.bind(2, id);
    bind_opt(update, 3, merged.started_at);
    bind_opt(update, 4, merged.last_activity_at);
    bind_opt(update, 5, merged.tool_version);
    bind_opt(update, 6, merged.cwd);
    bind_opt(update, 7, merged.branch);
    bind_opt(update, 8, merged.entrypoint);
    bind_opt(update, 9, merged.is_subagent);
    bind_opt(update, 10, merged.parent_session_id);
    run_reused(update);
  }
}

void StoreWriter::Statements::write_pr_links(std::string_view tool, const RecordSink& sink) {
  for (const PrLink& link : sink.pr_links) {
    SQLite::Statement& read = use(read_pr, kReadPrLink);
    bind_text(read, 1, tool);
    read.bind(2, link.session_id);
    read.bind(3, link.url);
    std::optional<OptText> stored;
    if (read.executeStep()) stored = opt_text(read.getColumn(0));
    read.reset();

    if (!stored) {
      SQLite::Statement& insert = use(insert_pr, kInsertPrLink);
      bind_text(insert, 1, tool);
      insert.bind(2, link.session_id);
      insert.bind(3, link.url);
      insert.bind(4, link.host);
      insert.bind(5, link.number);
      insert.bind(6, link.evidence);
      run_reused(insert);
    } else if (evidence_rank(link.evidence) > evidence_rank(stored->value_or(""))) {
      SQLite::Statement& raise = use(raise_pr, kRaisePrLink);
      bind_text(raise, 1, tool);
      raise.bind(2, link.session_id);
      raise.bind(3, link.url);
      raise.bind(4, link.evidence);
      run_reused(raise);
    }
  }
}

int evidence_rank(std::string_view evidence) {
  if (evidence == "exact") return 3;
  if (evidence == "strong") return 2;
  return 1;
}

StoreWriter::StoreWriter(SQLite::Database& db) : st_(std::make_unique<Statements>(db)) {}
StoreWriter::~StoreWriter() = default;

Status StoreWriter::ingest(std::string_view tool, const RecordSink& sink, const OptText& account_ref) {
  Statements& s = *st_;
  return s.settle(sql_guard([&] {
    for (const auto& id : sink.reset_sessions) {
      SQLite::Statement& mark = s.use(s.sharers, kMarkSharers);
      bind_text(mark, 1, tool);
      mark.bind(2, id);
      run_reused(mark);
      SQLite::Statement& del = s.use(s.del_session, kDeleteSession);
      bind_text(del, 1, tool);
      del.bind(2, id);
      run_reused(del);
      s.mark_dirty(tool, id);
    }

    for (const auto& id : sink.replace_recent_sessions) {
      SQLite::Statement& mark = s.use(s.recent_sharers, kMarkRecentSharers);
      bind_text(mark, 1, tool);
      mark.bind(2, id);
      mark.bind(3, sink.lookback_cutoff);
      run_reused(mark);
      SQLite::Statement& del = s.use(s.del_recent, kDeleteRecent);
      bind_text(del, 1, tool);
      del.bind(2, id);
      del.bind(3, sink.lookback_cutoff);
      run_reused(del);
      s.mark_dirty(tool, id);
    }

    if (!sink.usage.empty()) {
      const std::string tool_text(tool);
      for (const UsageRecord* record : deciding_records(tool, sink.usage)) {
        const UsageRecord& r = *record;
        SQLite::Statement& rec = s.use(s.rec, kRecUpsert);
        // The record texts outlive the statement's run, so SQLite need not copy them.
        rec.bindNoCopy(1, tool_text);
        rec.bindNoCopy(2, r.key);
        rec.bindNoCopy(3, r.session_id);
        rec.bindNoCopy(4, r.ts);
        rec.bindNoCopy(5, r.hour);
        rec.bindNoCopy(6, r.model);
        rec.bindNoCopy(7, r.tier);
        rec.bindNoCopy(8, r.route);
        bind_tokens(rec, 9, r.tokens);
        rec.bind(15, r.ordinal);
        rec.bindNoCopy(16, r.fp);
        run_reused(rec);
      }
    }

    s.write_sessions(tool, sink, account_ref);

    for (const ContentItem& c : sink.content) {
      SQLite::Statement& item = s.use(s.content, kInsertContent);
      bind_text(item, 1, tool);
      item.bind(2, c.item_id);
      item.bind(3, c.session_id);
      item.bind(4, c.ts);
      item.bind(5, c.kind);
      bind_opt(item, 6, c.tool_name);
      item.bind(7, c.text);
      item.bind(8, static_cast<std::int64_t>(c.redactions));
      run_reused(item);
    }

    s.write_pr_links(tool, sink);

    if (!sink.ai_lines.empty()) {
      const std::string tool_text(tool);
      for (const AiLine* l : ai_lines_in_key_order(sink.ai_lines)) {
        SQLite::Statement& line = s.use(s.ai_line, kInsertAiLine);
        line.bindNoCopy(1, tool_text);
        line.bindNoCopy(2, l->session_id);
        line.bindNoCopy(3, l->h);
        run_reused(line);
      }
    }
  }));
}

Status StoreWriter::upsert_file_state(const FileState& state) {
  Statements& s = *st_;
  return s.settle(sql_guard([&] {
    SQLite::Statement& st = s.use(s.file_state, kUpsertFileState);
    st.bind(1, state.path);
    st.bind(2, state.tool);
    st.bind(3, state.file_id);
    st.bind(4, static_cast<std::int64_t>(state.size));
    st.bind(5, static_cast<std::int64_t>(state.offset));
    st.bind(6, state.tail_hash);
    st.bind(7, state.parser);
    st.exec();
  }));
}

Status ingest(SQLite::Database& db, std::string_view tool, const RecordSink& sink,
              const OptText& account_ref) {
  StoreWriter writer(db);
  return writer.ingest(tool, sink, account_ref);
}

Result<std::optional<std::string>> upsert_account(SQLite::Database& db, std::string_view tool,
                                                  const ToolAccount& account) {
  auto ref = account_ref(account);
  if (!ref) return std::optional<std::string>{};
  return sql_guard([&]() -> std::optional<std::string> {
    SQLite::Statement read(
        db, "SELECT email,account_id,org_id,plan FROM accounts WHERE tool=?1 AND account_ref=?2");
    bind_text(read, 1, tool);
    read.bind(2, *ref);
    if (!read.executeStep()) {
      SQLite::Statement insert(
          db,
          "INSERT INTO accounts(tool,account_ref,acct_tool,email,account_id,org_id,plan) "
          "VALUES(?1,?2,?3,?4,?5,?6,?7)");
      bind_text(insert, 1, tool);
      insert.bind(2, *ref);
      insert.bind(3, account.acct_tool);
      bind_opt(insert, 4, account.email);
      bind_opt(insert, 5, account.account_id);
      bind_opt(insert, 6, account.org_id);
      bind_opt(insert, 7, account.plan);
      insert.exec();
      return ref;
    }
    const bool same =
        opt_text(read.getColumn(0)) == account.email && opt_text(read.getColumn(1)) == account.account_id &&
        opt_text(read.getColumn(2)) == account.org_id && opt_text(read.getColumn(3)) == account.plan;
    if (same) return ref;
    SQLite::Statement update(db,
                             "UPDATE accounts SET email=?3,account_id=?4,org_id=?5,plan=?6,version=version+1 "
                             "WHERE tool=?1 AND account_ref=?2");
    bind_text(update, 1, tool);
    update.bind(2, *ref);
    bind_opt(update, 3, account.email);
    bind_opt(update, 4, account.account_id);
    bind_opt(update, 5, account.org_id);
    bind_opt(update, 6, account.plan);
    update.exec();
    return ref;
  });
}

Status upsert_file_state(SQLite::Database& db, const FileState& state) {
  StoreWriter writer(db);
  return writer.upsert_file_state(state);
}

FileStates::FileStates(std::vector<FileState> rows) : rows_(std::move(rows)) {
  // The table's primary key keeps the paths unique.
  std::sort(rows_.begin(), rows_.end(),
            [](const FileState& a, const FileState& b) { return a.path < b.path; });
}

const FileState* FileStates::find(std::string_view path) const {
  const auto it = std::lower_bound(rows_.begin(), rows_.end(), path,
                                   [](const FileState& row, std::string_view p) { return row.path < p; });
  return it != rows_.end() && it->path == path ? &*it : nullptr;
}

Result<FileStates> load_file_states(SQLite::Database& db) {
  return sql_guard([&] {
    std::vector<FileState> out;
    SQLite::Statement st(db, "SELECT path, file_id, size, offset, tail_hash, parser FROM files");
    while (st.executeStep()) {
      // Each column is fetched once: every scan loads every row, and a column handle costs more
      // than reading its value.
      const SQLite::Column path = st.getColumn(0), file_id = st.getColumn(1), size = st.getColumn(2),
                           offset = st.getColumn(3), tail = st.getColumn(4), parser = st.getColumn(5);
      if (path.isNull() || file_id.isNull() || size.isNull() || offset.isNull() || tail.isNull() ||
          parser.isNull())
        continue;
      FileState state;
      state.path = path.getString();
      state.file_id = file_id.getString();
      state.size = static_cast<std::uint64_t>(size.getInt64());
      state.offset = static_cast<std::uint64_t>(offset.getInt64());
      state.tail_hash = tail.getString();
      state.parser = parser.getString();
      out.push_back(std::move(state));
    }
    return FileStates(std::move(out));
  });
}

}  // namespace vigil
