#include "collector/store.hpp"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "collector/judged_sqlite.hpp"
#include "collector/lookback.hpp"
#include "collector/saturating_sum.hpp"
#include "collector/sql_guard.hpp"

namespace vigil {
namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta (k TEXT PRIMARY KEY, v TEXT);
CREATE TABLE IF NOT EXISTS files (
  path TEXT PRIMARY KEY, tool TEXT NOT NULL, file_id TEXT, size INTEGER, offset INTEGER,
  tail_hash TEXT, parser TEXT);
CREATE TABLE IF NOT EXISTS recs (
  tool TEXT, key TEXT, session_id TEXT, ts TEXT, hour TEXT, model TEXT, tier TEXT, route TEXT,
  input INTEGER, output INTEGER, cache_read INTEGER, cw5 INTEGER, cw1h INTEGER, reasoning INTEGER,
  ordinal INTEGER, fp TEXT, skip INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (tool, key, session_id));
CREATE INDEX IF NOT EXISTS recs_session ON recs(tool, session_id);
CREATE TABLE IF NOT EXISTS sessions (
  tool TEXT, session_id TEXT, started_at TEXT, last_activity_at TEXT, tool_version TEXT, cwd TEXT,
  branch TEXT, entrypoint TEXT, is_subagent INTEGER, parent_session_id TEXT, account_ref TEXT,
  remote TEXT, name TEXT, git_branch TEXT, git_checked TEXT,
  version INTEGER NOT NULL DEFAULT 1, sent_version INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (tool, session_id));
CREATE TABLE IF NOT EXISTS usage_hourly (
  tool TEXT, session_id TEXT, hour TEXT, model TEXT, tier TEXT, route TEXT, funding TEXT,
  requests INTEGER, input INTEGER, output INTEGER, cache_read INTEGER, cw5 INTEGER, cw1h INTEGER,
  reasoning INTEGER, version INTEGER NOT NULL, sent_version INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (tool, session_id, hour, model, tier, route));
CREATE TABLE IF NOT EXISTS usage_q (
  tool TEXT, session_id TEXT, q TEXT, model TEXT, tier TEXT, route TEXT, requests INTEGER,
  input INTEGER, output INTEGER, cache_read INTEGER, cw5 INTEGER, cw1h INTEGER, reasoning INTEGER,
  PRIMARY KEY (tool, session_id, q, model, tier, route));
CREATE INDEX IF NOT EXISTS usage_q_q ON usage_q(q);
CREATE TABLE IF NOT EXISTS commits (
  tool TEXT, repo_remote TEXT, sha TEXT, session_id TEXT, committed_at TEXT, additions INTEGER,
  deletions INTEGER, ai_additions INTEGER, files_changed INTEGER,
  version INTEGER NOT NULL DEFAULT 1, sent_version INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (tool, repo_remote, sha));
CREATE TABLE IF NOT EXISTS pr_links (
  tool TEXT, session_id TEXT, url TEXT, host TEXT, number INTEGER, evidence TEXT,
  version INTEGER NOT NULL DEFAULT 1, sent_version INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (tool, session_id, url));
CREATE TABLE IF NOT EXISTS accounts (
  tool TEXT, account_ref TEXT, acct_tool TEXT, email TEXT, account_id TEXT, org_id TEXT, plan TEXT,
  version INTEGER NOT NULL DEFAULT 1, sent_version INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (tool, account_ref));
CREATE TABLE IF NOT EXISTS ai_lines (
  tool TEXT, session_id TEXT, h TEXT, PRIMARY KEY (tool, session_id, h)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS content (
  tool TEXT, item_id TEXT, session_id TEXT, ts TEXT, kind TEXT, tool_name TEXT, text TEXT,
  redactions INTEGER, PRIMARY KEY (tool, item_id));
CREATE TABLE IF NOT EXISTS batches (batch_id TEXT PRIMARY KEY, kind TEXT, items TEXT);
CREATE TEMP TABLE IF NOT EXISTS dirty (tool TEXT, session_id TEXT, PRIMARY KEY (tool, session_id));
)sql";

// Makes a path absolute against the current directory without touching the file system, in its
// plain spelling: "." and ".." resolved, separators single, none at the end (so that its parent
// is the folder above it, whatever "/" CLAUDE_CONFIG_DIR ended with). An error (no current
// directory) drops the path.
std::optional<std::filesystem::path> absolute_path(const std::filesystem::path& p) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(p, ec);
  if (ec) return std::nullopt;
  abs = abs.lexically_normal();
  if (!abs.has_filename() && abs.has_relative_path()) abs = abs.parent_path();
  return abs;
}

void absolutize(std::vector<std::filesystem::path>& paths) {
  std::vector<std::filesystem::path> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    if (auto abs = absolute_path(p)) out.push_back(std::move(*abs));
  }
  paths = std::move(out);
}

// Another program's hold on the store, waited out by the open: SQLite asks again after a short
// pause while this answers so, until the deadline on `clock`. One deadline for the whole open.
class HoldWait {
 public:
  HoldWait(MonotonicClock clock, std::chrono::milliseconds wait)
      : clock_(std::move(clock)), deadline_(clock_() + wait) {}
  HoldWait(const HoldWait&) = delete;
  HoldWait& operator=(const HoldWait&) = delete;

  // The connection waits on this; it must not outlive this.
  void wait_on(SQLite::Database& db) { sqlite3_busy_handler(db.getHandle(), &HoldWait::again, this); }
  // The connection gives up at once.
  static void never_on(SQLite::Database& db) { sqlite3_busy_handler(db.getHandle(), nullptr, nullptr); }

 private:
  static constexpr int kPauseMs = 20;
  static int again(void* self, int /*tries*/) {
    auto& wait = *static_cast<HoldWait*>(self);
    if (wait.clock_() >= wait.deadline_) return 0;
    sqlite3_sleep(kPauseMs);
    return 1;
  }

  MonotonicClock clock_;
  SteadyTime deadline_;
};

// SQLite follows up to 100 links to the store where the system follows 40. A store name the system
// can't resolve (a loop, a longer chain) SQLite would still open, making a store at the chain's end
// or, finding a damaged one there, having the link renamed aside, while every other program, and
// each later change of the file's mode, finds nothing at the name. It fails as the system fails it,
// before SQLite sees it.
Status resolvable_by_system(const std::filesystem::path& store) {
  struct stat st {};
  if (::stat(store.c_str(), &st) == 0 || errno != ELOOP) return {};
  return fail(ErrorKind::store, store.string() + ": " + std::generic_category().message(ELOOP));
}

// Immediate: the write lock is taken before anything is read, so that waiting for another program's
// write never leaves a read of the store as it was before that write (which no wait could upgrade).
void backfill_usage_q(SQLite::Database& db) {
  SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
  db.exec("DROP TABLE IF EXISTS temp.aff");
  db.exec("CREATE TEMP TABLE aff AS SELECT DISTINCT session_id FROM recs");
  db.exec("DROP TABLE IF EXISTS temp.alone");
  db.exec("CREATE TEMP TABLE alone(session_id TEXT PRIMARY KEY)");
  std::vector<std::string> tools;
  SQLite::Statement q(db, "SELECT DISTINCT tool FROM recs");
  while (q.executeStep()) tools.push_back(q.getColumn(0).getString());
  for (const auto& tool : tools) {
    if (auto st = rebuild_usage_q(db, tool); !st) throw SQLite::Exception(st.error().message);
  }
  if (auto st = meta_set(db, "usage_q", "1"); !st) throw SQLite::Exception(st.error().message);
  tx.commit();
}

}  // namespace

// Pages of 16 KiB instead of SQLite's 4 KiB. An import dirties pages of `recs`' indexes all over
// the store, and every commit writes each dirty page to the write-ahead log as a frame of its own:
// with larger pages there are a quarter as many frames and shallower trees to descend per record
// (a dense import about a tenth faster). The view jobs read most of the store on every call, one
// page per system call: a quarter as many calls (the views 6 to 10 % faster). The cache sizes are
// set in KiB, so memory stays as it was.
constexpr const char* kStorePageSize = "PRAGMA page_size=16384";

// A record belongs to the session that started first (NULL first, as ORDER BY sorts), then the
// smaller id, among the unskipped records of its key whose session is stored: the first row of
// ROW_NUMBER() OVER (PARTITION BY key ORDER BY started_at, session_id). Asked per record of the
// affected sessions as "no record of the key comes before it", which probes the key's few rows
// through the primary key instead of numbering every row of every touched key. A session in
// `temp.alone` shares no key with another and has no record without a key, so no record comes
// before any of its own: its unskipped records are taken without the probe, each such session's
// row looked up once for all its records (CROSS JOIN keeps that order; left to itself the planner
// looked the session up again for every record).
const char* const kOwnedRecords =
    "SELECT r.session_id, r.ts, r.hour, r.model, r.tier, r.route, r.input, r.output, r.cache_read, r.cw5, "
    "r.cw1h, r.reasoning\n"
    "FROM alone a CROSS JOIN sessions s ON s.tool=?1 AND s.session_id=a.session_id\n"
    "CROSS JOIN recs r ON r.tool=s.tool AND r.session_id=s.session_id\n"
    "WHERE r.skip=0\n"
    "UNION ALL\n"
    "SELECT r.session_id, r.ts, r.hour, r.model, r.tier, r.route, r.input, r.output, r.cache_read, r.cw5, "
    "r.cw1h, r.reasoning\n"
    "FROM recs r JOIN sessions s ON s.tool=r.tool AND s.session_id=r.session_id\n"
    "WHERE r.tool=?1 AND r.skip=0 AND r.session_id IN (SELECT session_id FROM aff)\n"
    "AND r.session_id NOT IN (SELECT session_id FROM alone)\n"
    "AND NOT EXISTS (SELECT 1 FROM recs r2 JOIN sessions s2 ON s2.tool=r2.tool AND "
    "s2.session_id=r2.session_id\n"
    "  WHERE r2.tool=r.tool AND r2.key IS r.key AND r2.skip=0 AND r2.session_id IS NOT r.session_id\n"
    "  AND ((s2.started_at IS NULL AND s.started_at IS NOT NULL) OR s2.started_at < s.started_at\n"
    "  OR (s2.started_at IS s.started_at AND r2.session_id < r.session_id)))";

namespace {

// One open of the store as it is found; a damaged store fails it with ErrorKind::store_corrupt.
Result<Collector> open_found_store(CollectorConfig config, const Clock& now, const MonotonicClock& waiting) {
  return sql_guard([&]() -> Result<Collector> {
    std::filesystem::create_directories(config.data_dir);
    const auto file = (config.data_dir / kStoreFileName).string();
    VIGIL_TRY(resolvable_by_system(file));
    // Made before the connection, so that it outlives it.
    HoldWait hold(waiting, kStoreOpenWait);
    auto db = std::make_unique<SQLite::Database>(
        file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI | SQLite::OPEN_NOMUTEX);
    // A program holding the whole file (SQLite's EXCLUSIVE locking mode) keeps even the first read
    // below waiting.
    hold.wait_on(*db);
    add_saturating_sum(*db);
    // Only a store created by this open takes the size: an existing one keeps the size it was made
    // with, which SQLite cannot change in WAL mode without rewriting the whole file. Set first, as
    // switching a new file to WAL fixes its page size.
    db->exec(kStorePageSize);
    db->exec("PRAGMA journal_mode=WAL");
    db->exec("PRAGMA synchronous=NORMAL");
    db->exec("PRAGMA cache_size=-4000");
    db->exec("PRAGMA temp_store=MEMORY");
    // SQLite falls back to reading a store it may not write (another user's file or companion file,
    // a read-only disk) without a word, and every write after would fail: such a store fails here.
    // A read-only file is told by SQLite (it starts only a read for BEGIN IMMEDIATE on one); a
    // companion file only when a write begins. A write of another program's in progress (an SQLite
    // browser, a script) makes the store busy, not read-only: the probe does not wait for it, and
    // the open's own writes below wait their turn.
    if (sqlite3_db_readonly(db->getHandle(), "main") == 1)
      return fail(ErrorKind::store, sqlite3_errstr(SQLITE_READONLY));
    HoldWait::never_on(*db);
    try {
      db->exec("BEGIN IMMEDIATE");
      db->exec("ROLLBACK");
    } catch (const SQLite::Exception& e) {
      if ((e.getErrorCode() & 0xff) != SQLITE_BUSY) throw;
    }
    hold.wait_on(*db);
    db->exec(kSchema);

    auto backfilled = meta_get(*db, "usage_q");
    if (!backfilled) return std::unexpected(backfilled.error());
    if (!*backfilled) backfill_usage_q(*db);

    auto parser = meta_get(*db, "parser_version");
    if (!parser) return std::unexpected(parser.error());
    const std::string current = std::to_string(PARSER_VERSION);
    if (*parser != current) {
      // Every file is read again under the new rules, but only within the look-back: records
      // before it, which no re-read restores, keep their hours' counts and versions (emptying them
      // would send the service corrections to zero for all older history). All of it or none, with
      // the write lock taken first as for the back-fill.
      SQLite::Transaction tx(*db, SQLite::TransactionBehavior::IMMEDIATE);
      db->exec("DELETE FROM files");
      SQLite::Statement recent(*db, "DELETE FROM recs WHERE ts IS NULL OR ts>=?1");
      recent.bind(1, format_ms_utc(lookback_start(now(), config.lookback_days)));
      recent.exec();
      VIGIL_TRY(meta_set(*db, "parser_version", current));
      tx.commit();
    }
    // The open store's own writes each wait as long as SQLite's busy timeout says.
    db->setBusyTimeout(5000);

    ToolRoots roots = config.roots ? *config.roots : discover_roots();
    absolutize(roots.claude_homes);
    absolutize(roots.codex_homes);
    for (auto it = roots.by_tool.begin(); it != roots.by_tool.end();) {
      absolutize(it->second);
      it = it->second.empty() ? roots.by_tool.erase(it) : std::next(it);
    }

    return Collector(std::move(config), std::move(roots), std::move(db));
  });
}

// "collector.sqlite.corrupt-20260301T102030Z" beside the store, with "-2", "-3" ... appended when
// a store was already moved aside in the same second.
std::filesystem::path aside_name(const std::filesystem::path& store, SysTime now) {
  std::string stamp = format_sec_utc(now);
  std::erase(stamp, '-');
  std::erase(stamp, ':');
  const std::string base = store.string() + ".corrupt-" + stamp;
  std::filesystem::path name = base;
  std::error_code ec;
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(name, ec)) ||
                  std::filesystem::exists(std::filesystem::symlink_status(name.string() + "-wal", ec));
       ++n) {
    name = base + "-" + std::to_string(n);
  }
  return name;
}

}  // namespace

Status set_corrupt_store_aside(const std::filesystem::path& data_dir, SysTime now, std::string_view reason) {
  namespace fs = std::filesystem;
  const fs::path store = data_dir / kStoreFileName;
  const fs::path aside = aside_name(store, now);
  const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
  std::error_code ec;
  // The write-ahead log belongs to the damaged file: it goes with it, so that the fresh store never
  // replays it. The shared-memory index is rebuilt from the log, so it is only removed.
  for (const std::string suffix : {"", "-wal"}) {
    const fs::path from = store.string() + suffix;
    if (!fs::exists(fs::symlink_status(from, ec))) continue;
    const fs::path to = aside.string() + suffix;
    fs::rename(from, to, ec);
    if (ec) return fail(ErrorKind::io, ec.message());
    // It holds everything the store held; only its owner may read it.
    fs::permissions(to, owner_only, fs::perm_options::replace, ec);
    if (ec) return fail(ErrorKind::io, ec.message());
  }
  fs::remove(store.string() + "-shm", ec);
  fmt::print(stderr, "Vigil's local data was damaged ({}): moved it to {} and started a fresh store\n",
             reason, aside.string());
  return {};
}

Result<Collector> open_store(CollectorConfig config, const Clock& now, const MonotonicClock& waiting) {
  auto opened = open_found_store(config, now, waiting);
  if (opened || opened.error().kind != ErrorKind::store_corrupt) return opened;
  VIGIL_TRY(set_corrupt_store_aside(config.data_dir, now(), opened.error().message));
  return open_found_store(std::move(config), now, waiting);
}

Collector successor(const Collector& old, Collector fresh) {
  fresh.git_path = old.git_path;
  fresh.stop = old.stop;
  return fresh;
}

void replace_corrupt_store(Collector& collector, const Clock& now, std::string_view reason) {
  // The handle while no fresh store is open: the next scan opens one with this configuration.
  Collector none;
  none.config = collector.config;
  collector = successor(collector, std::move(none));  // closes the damaged store
  if (!set_corrupt_store_aside(collector.config.data_dir, now(), reason)) return;
  auto fresh = open_store(collector.config, now);
  if (!fresh) return;
  collector = successor(collector, std::move(*fresh));
}

Status checkpoint_store(SQLite::Database& db) {
  int log_frames = 0;
  int copied_frames = 0;
  // FULL, unlike the automatic (passive) checkpoints, waits through the busy handler and copies
  // every frame or reports SQLITE_BUSY; its syncs follow the connection's synchronous setting,
  // which at NORMAL syncs the log before the copy and the main file after a complete one.
  const int rc =
      sqlite3_wal_checkpoint_v2(db.getHandle(), "main", SQLITE_CHECKPOINT_FULL, &log_frames, &copied_frames);
  if (rc != SQLITE_OK) {
    const bool corrupt = (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB;
    return fail(corrupt ? ErrorKind::store_corrupt : ErrorKind::store,
                std::string("the store's checkpoint did not complete: ") + sqlite3_errstr(rc));
  }
  if (copied_frames < log_frames)
    return fail(ErrorKind::store, "the store's checkpoint left part of its log uncopied");
  return {};
}

void configure_sqlite() {
  // Refused (SQLITE_MISUSE) once SQLite has started, which leaves the statistics on: harmless.
  (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  judge_sqlite_opens();
}

Result<std::unique_ptr<SQLite::Database>> open_store_readonly(const std::filesystem::path& data_dir) {
  const auto file = data_dir / kStoreFileName;
  if (!resolvable_by_system(file)) return fail(ErrorKind::store, std::string(kStoreOpenError));
  std::unique_ptr<SQLite::Database> db;
  try {
    db = std::make_unique<SQLite::Database>(file.string(), SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX);
  } catch (const SQLite::Exception&) {
    return fail(ErrorKind::store, std::string(kStoreOpenError));
  }
  try {
    add_saturating_sum(*db);
  } catch (const SQLite::Exception&) {
    return fail(ErrorKind::store, std::string(kStoreOpenError));
  }
  try {
    db->setBusyTimeout(2000);
  } catch (const SQLite::Exception&) {  // a reader without a busy timeout still works
  }
  return db;
}

Result<std::optional<std::string>> meta_get(SQLite::Database& db, std::string_view key) {
  return sql_guard([&]() -> Result<std::optional<std::string>> {
    SQLite::Statement q(db, "SELECT v FROM meta WHERE k=?1");
    q.bind(1, std::string(key));
    if (!q.executeStep()) return std::optional<std::string>{};
    const auto col = q.getColumn(0);
    if (!col.isText()) return fail(ErrorKind::store, "meta value of " + std::string(key) + " is not text");
    return std::optional<std::string>{col.getString()};
  });
}

Status meta_set(SQLite::Database& db, std::string_view key, std::string_view value) {
  return sql_guard([&] {
    SQLite::Statement q(db, "INSERT INTO meta(k,v) VALUES(?1,?2) ON CONFLICT(k) DO UPDATE SET v=excluded.v");
    q.bind(1, std::string(key));
    q.bind(2, std::string(value));
    q.exec();
  });
}

void delete_affected_quarters(SQLite::Database& db, const std::string& tool) {
  SQLite::Statement del(db,
                        "DELETE FROM usage_q WHERE tool=?1 AND session_id IN (SELECT session_id FROM aff)");
  del.bind(1, tool);
  del.exec();
}

Status rebuild_usage_q(SQLite::Database& db, std::string_view tool) {
  return sql_guard([&] {
    const std::string t(tool);
    // Finding the owned records is the costly part; it runs once and both aggregations read them.
    db.exec("DROP TABLE IF EXISTS temp.owned");
    {
      SQLite::Statement owned(db, std::string("CREATE TEMP TABLE owned AS\n") + kOwnedRecords);
      owned.bind(1, t);
      owned.exec();
    }
    delete_affected_quarters(db, t);
    SQLite::Statement ins(
        db,
        "INSERT INTO "
        "usage_q(tool,session_id,q,model,tier,route,requests,input,output,cache_read,cw5,cw1h,reasoning)\n"
        "SELECT ?1, session_id,\n"
        "  substr(ts,1,14) || printf('%02d', CAST(substr(ts,15,2) AS INTEGER) / 15 * 15) || ':00Z',\n"
        "  model, tier, route, COUNT(*), sat_sum(input), sat_sum(output), sat_sum(cache_read), "
        "sat_sum(cw5),\n"
        "  sat_sum(cw1h), sat_sum(reasoning)\n"
        "  FROM temp.owned WHERE ts IS NOT NULL GROUP BY 2,3,4,5,6");
    ins.bind(1, t);
    ins.exec();
  });
}

}  // namespace vigil
