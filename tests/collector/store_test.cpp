#include "collector/store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "support/temp_dir.hpp"

namespace vigil {
namespace {

using test::TempDir;

CollectorConfig config_for(const TempDir& dir) {
  CollectorConfig c;
  c.data_dir = dir / "data" / "nested";
  c.roots = ToolRoots{};
  return c;
}

std::int64_t count(SQLite::Database& db, const std::string& sql) {
  return db.execAndGet(sql).getInt64();
}

TEST(Store, NewStoreHasEveryTableAndExactlyTheTwoMetaKeys) {
  TempDir dir;
  auto c = open_store(config_for(dir));
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_TRUE(std::filesystem::exists(dir / "data/nested/collector.sqlite"));
  auto& db = c->db();
  for (const char* t : {"meta", "files", "recs", "sessions", "usage_hourly", "usage_q", "commits", "pr_links",
                        "accounts", "ai_lines", "content", "batches"}) {
    EXPECT_TRUE(db.tableExists(t)) << t;
  }
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM temp.dirty"), 0);
  EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM meta"), 2);
  EXPECT_EQ(meta_get(db, "usage_q").value(), "1");
  EXPECT_EQ(meta_get(db, "parser_version").value(), "1");
  EXPECT_EQ(meta_get(db, "last_scan").value(), std::nullopt);
  EXPECT_EQ(
      count(db, "SELECT COUNT(*) FROM sqlite_master WHERE name='ai_lines' AND sql LIKE '%WITHOUT ROWID%'"),
      1);
}

// A new store gets large pages; a store made before keeps its own size (SQLite cannot change it in
// WAL mode without rewriting the file) and its rows.
TEST(Store, NewStoresGetLargePagesAndOldOnesKeepTheirs) {
  TempDir fresh;
  {
    auto c = open_store(config_for(fresh));
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(count(c->db(), "PRAGMA page_size"), 16384);
  }
  TempDir old;
  std::filesystem::create_directories(config_for(old).data_dir);
  {
    SQLite::Database db((config_for(old).data_dir / "collector.sqlite").string(),
                        SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("PRAGMA page_size=4096");
    db.exec("PRAGMA journal_mode=WAL");
    db.exec("CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT)");
    db.exec("INSERT INTO meta VALUES('installed_at','2026-01-01T00:00:00.000Z')");
  }
  auto c = open_store(config_for(old));
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(count(c->db(), "PRAGMA page_size"), 4096);
  EXPECT_EQ(meta_get(c->db(), "installed_at").value(), "2026-01-01T00:00:00.000Z");
}

TEST(Store, OldParserVersionEmptiesOnlyFilesAndRecsWithinTheLookBack) {
  TempDir dir;
  {
    auto c = open_store(config_for(dir));
    ASSERT_TRUE(c);
    auto& db = c->db();
    db.exec("INSERT INTO files(path,tool) VALUES('/a','codex')");
    db.exec("INSERT INTO recs(tool,key,session_id) VALUES('codex','k','s')");
    db.exec("INSERT INTO recs(tool,key,session_id,ts) VALUES('codex','new','s','2026-02-20T00:00:00.000Z')");
    db.exec("INSERT INTO recs(tool,key,session_id,ts) VALUES('codex','old','s','2025-11-30T23:59:59.999Z')");
    db.exec("INSERT INTO sessions(tool,session_id) VALUES('codex','s')");
    db.exec("INSERT INTO usage_q(tool,session_id,q,model,tier,route) VALUES('codex','s','q','m','t','r')");
    db.exec("UPDATE meta SET v='0' WHERE k='parser_version'");
  }
  // A look-back of 90 days from 2026-03-01T00:00Z starts on 2025-12-01 at midnight.
  const SysTime now = *parse_rfc3339("2026-03-01T00:00:00Z");
  auto c = open_store(config_for(dir), [&] { return now; });
  ASSERT_TRUE(c);
  auto& db = c->db();
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM files"), 0);
  // Only what the files are read again for goes: a record before the look-back stays.
  EXPECT_EQ(db.execAndGet("SELECT group_concat(key) FROM recs").getString(), "old");
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM sessions"), 1);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM usage_q"), 1);
  EXPECT_EQ(meta_get(db, "parser_version").value(), "1");
}

// The back-fill runs once: a store without meta "usage_q" gets its quarter table from `recs`,
// each key counted in the session that started first (ties: smaller id), NULL times left out.
TEST(Store, BackfillsQuarterTableOnceWithKeyOwnership) {
  TempDir dir;
  {
    auto c = open_store(config_for(dir));
    ASSERT_TRUE(c);
    auto& db = c->db();
    db.exec(R"sql(
      INSERT INTO sessions(tool,session_id,started_at) VALUES
        ('codex','late','2026-01-01T09:00:00.000Z'), ('codex','early','2026-01-01T08:00:00.000Z'),
        ('codex','b','2026-01-01T07:00:00.000Z'), ('codex','a','2026-01-01T07:00:00.000Z');
      INSERT INTO recs(tool,key,session_id,ts,model,tier,route,input,output,cache_read,cw5,cw1h,reasoning,skip) VALUES
        ('codex','shared','late','2026-01-01T10:59:59.999Z','m','standard','r',5,0,0,0,0,0,0),
        ('codex','shared','early','2026-01-01T10:37:12.345Z','m','standard','r',7,1,0,0,0,0,0),
        ('codex','tie','b','2026-01-01T10:00:00.000Z','m','standard','r',1,0,0,0,0,0,0),
        ('codex','tie','a','2026-01-01T10:00:00.000Z','m','standard','r',2,0,0,0,0,0,0),
        ('codex','own','late','2026-01-01T10:59:59.999Z','m','standard','r',3,0,0,0,0,0,0),
        ('codex','skipped','late','2026-01-01T10:50:00.000Z','m','standard','r',100,0,0,0,0,0,1),
        ('codex','nots','late',NULL,'m','standard','r',100,0,0,0,0,0,0),
        ('codex','orphan','nosession','2026-01-01T10:00:00.000Z','m','standard','r',100,0,0,0,0,0,0);
      DELETE FROM meta WHERE k='usage_q';
    )sql");
  }
  auto c = open_store(config_for(dir));
  ASSERT_TRUE(c);
  auto& db = c->db();
  std::vector<std::string> rows;
  for (SQLite::Statement q(db, "SELECT session_id, q, requests, input FROM usage_q ORDER BY session_id, q");
       q.executeStep();) {
    rows.push_back(q.getColumn(0).getString() + " " + q.getColumn(1).getString() + " " +
                   std::to_string(q.getColumn(2).getInt()) + " " + std::to_string(q.getColumn(3).getInt()));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"a 2026-01-01T10:00:00Z 1 2", "early 2026-01-01T10:30:00Z 1 7",
                                            "late 2026-01-01T10:45:00Z 1 3"}));
  EXPECT_EQ(meta_get(db, "usage_q").value(), "1");

  // A second open must not recompute.
  db.exec("DELETE FROM usage_q");
  c = open_store(config_for(dir));
  ASSERT_TRUE(c);
  EXPECT_EQ(count(c->db(), "SELECT COUNT(*) FROM usage_q"), 0);
}

TEST(Store, ReadonlyOpenOfMissingStoreFailsWithoutCreatingIt) {
  TempDir dir;
  auto db = open_store_readonly(dir.path());
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message, "Vigil's local data couldn't be opened.");
  EXPECT_FALSE(std::filesystem::exists(dir / "collector.sqlite"));

  ASSERT_TRUE(open_store(config_for(dir)));
  auto ro = open_store_readonly(dir / "data/nested");
  ASSERT_TRUE(ro);
  EXPECT_EQ(meta_get(**ro, "usage_q").value(), "1");
  EXPECT_THROW((*ro)->exec("DELETE FROM meta"), SQLite::Exception);
}

// Another program holding a write on the store (an SQLite browser, a script) makes it busy, not
// read-only: the open goes on at once, and its own writes wait their turn as ever.
TEST(Store, AStoreBusyWithAnotherProgramsWriteOpens) {
  TempDir dir;
  ASSERT_TRUE(open_store(config_for(dir)));
  SQLite::Database other((config_for(dir).data_dir / "collector.sqlite").string(), SQLite::OPEN_READWRITE);
  other.exec("BEGIN IMMEDIATE");
  other.exec("INSERT INTO meta VALUES('other', 'x')");

  auto c = open_store(config_for(dir));
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(count(c->db(), "PRAGMA busy_timeout"), 5000);
  other.exec("COMMIT");
  ASSERT_TRUE(meta_set(c->db(), "mine", "y"));
  EXPECT_EQ(meta_get(c->db(), "other").value(), "x");
}

// The open's clock while another program holds the store: it stands still, so the open waits as
// long as the test likes, until the test lets the wait run out; it tells the test when the open
// has begun to wait (it reads the clock again after setting its deadline).
class HoldClock {
 public:
  MonotonicClock clock() {
    return [this] {
      const std::lock_guard lock(mutex_);
      ++reads_;
      changed_.notify_all();
      return run_out_ ? start_ + std::chrono::hours(1) : start_;
    };
  }
  bool open_waits() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(2), [this] { return reads_ >= 2; });
  }
  void run_out() {
    const std::lock_guard lock(mutex_);
    run_out_ = true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int reads_ = 0;
  bool run_out_ = false;
  const SteadyTime start_ = steady_now();
};

// Another program holding the store while the open has to read or write it: a write of its own in
// progress (an SQLite browser, a script), or the whole file (SQLite's EXCLUSIVE locking mode). The
// open waits; when the hold ends it goes on and does its writes, and when the wait runs out first
// it fails as busy and has changed nothing.
TEST(Store, AnOpenWaitsForAnotherProgramsHoldThenGoesOnOrFailsAsBusy) {
  using Db = SQLite::Database;
  const struct {
    const char* what;
    std::function<void(Db&)> hold;
    std::function<void(Db&)> due;   // what the open has to write
    std::function<bool(Db&)> done;  // whether it was written; none for an open with nothing to write
  } cases[] = {
      {"a write in progress, and a change of parsing rules to clear after",
       [](Db& db) {
         db.exec("BEGIN IMMEDIATE");
         db.exec("INSERT INTO meta VALUES('other', 'x')");
       },
       [](Db& db) { db.exec("UPDATE meta SET v='0' WHERE k='parser_version'"); },
       [](Db& db) { return meta_get(db, "parser_version").value() == std::to_string(PARSER_VERSION); }},
      {"a write in progress, and the quarter table to back-fill",
       [](Db& db) {
         db.exec("BEGIN IMMEDIATE");
         db.exec("INSERT INTO meta VALUES('other', 'x')");
       },
       [](Db& db) { db.exec("DELETE FROM meta WHERE k='usage_q'"); },
       [](Db& db) { return meta_get(db, "usage_q").value() == "1"; }},
      {"the whole store, and nothing to write",
       [](Db& db) {
         db.exec("PRAGMA locking_mode=EXCLUSIVE");
         db.exec("SELECT COUNT(*) FROM meta");
       },
       [](Db&) {}, nullptr},
      {"the whole store, and a change of parsing rules to clear after",
       [](Db& db) {
         db.exec("PRAGMA locking_mode=EXCLUSIVE");
         db.exec("SELECT COUNT(*) FROM meta");
       },
       [](Db& db) { db.exec("UPDATE meta SET v='0' WHERE k='parser_version'"); },
       [](Db& db) { return meta_get(db, "parser_version").value() == std::to_string(PARSER_VERSION); }},
  };
  for (const auto& c : cases) {
    for (const bool hold_ends : {true, false}) {
      SCOPED_TRACE(std::string(c.what) +
                   (hold_ends ? ", the hold ending" : ", the hold outlasting the wait"));
      TempDir dir;
      const auto file = (config_for(dir).data_dir / "collector.sqlite").string();
      ASSERT_TRUE(open_store(config_for(dir)));
      {
        Db db(file, SQLite::OPEN_READWRITE);
        c.due(db);
      }
      auto other = std::make_unique<Db>(file, SQLite::OPEN_READWRITE);
      c.hold(*other);

      HoldClock clock;
      auto opening = std::async(std::launch::async,
                                [&] { return open_store(config_for(dir), system_now, clock.clock()); });
      ASSERT_TRUE(clock.open_waits());
      if (hold_ends) {
        other.reset();
      } else {
        clock.run_out();
      }
      auto opened = opening.get();
      if (hold_ends) {
        ASSERT_TRUE(opened) << opened.error().message;
        if (c.done) {
          EXPECT_TRUE(c.done(opened->db()));
        }
        EXPECT_EQ(count(opened->db(), "PRAGMA busy_timeout"), 5000) << "the run's own writes wait as ever";
        continue;
      }
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().kind, ErrorKind::store_busy) << opened.error().message;
      other.reset();
      Db after(file, SQLite::OPEN_READONLY);
      if (c.done) {
        EXPECT_FALSE(c.done(after));
      }
    }
  }
}

// The files beside the store whose names say they are a store moved aside.
std::vector<std::filesystem::path> moved_aside(const std::filesystem::path& data_dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir)) {
    if (entry.path().filename().string().starts_with("collector.sqlite.corrupt-"))
      out.push_back(entry.path());
  }
  return out;
}

// A store SQLite calls corrupt would fail every open for ever: it is moved aside, kept for
// whoever wants to look at it, and a fresh store takes its place.
TEST(Store, ACorruptStoreIsMovedAsideAndAFreshOneCreated) {
  TempDir dir;
  const std::string garbage(8192, 'x');
  const auto file = dir.write("data/nested/collector.sqlite", garbage);
  const SysTime now = *parse_rfc3339("2026-03-01T10:20:30Z");
  testing::internal::CaptureStderr();
  auto c = open_store(config_for(dir), [&] { return now; });
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_TRUE(c->db().tableExists("recs"));
  EXPECT_EQ(meta_get(c->db(), "parser_version").value(), "1");

  const auto aside = moved_aside(dir / "data/nested");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside[0].filename(), "collector.sqlite.corrupt-20260301T102030Z");
  EXPECT_EQ(test::read_file(aside[0]), garbage);
  EXPECT_EQ(std::filesystem::status(aside[0]).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find(aside[0].string()), std::string::npos) << said;

  // The same second again: the first one moved aside is kept, not overwritten.
  c = Collector{};
  test::write_file(file, garbage + "y");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(open_store(config_for(dir), [&] { return now; }));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(moved_aside(dir / "data/nested").size(), 2u);
  EXPECT_EQ(test::read_file(aside[0]), garbage);
}

// Every name below `folder` with what a link holds: what an open left made, renamed or moved.
std::vector<std::string> names_below(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    out.push_back(e.path().lexically_relative(folder).string() +
                  (e.is_symlink() ? " -> " + std::filesystem::read_symlink(e.path()).string() : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// SQLite follows up to 100 links to the store, the system no more than 40. A store name the system
// can't resolve (a loop, a longer chain) fails the open as the system fails it, for the read-only
// open too: nothing is made at the chain's end, nothing set aside as damaged, no link renamed. A
// chain of 40 still leads to the store.
TEST(Store, AStoreNameTheSystemCantResolveIsRefusedAndLeftInPlace) {
  struct Case {
    const char* what;
    int chain;        // links from collector.sqlite to end.sqlite; 0: collector.sqlite leads to itself
    const char* end;  // what end.sqlite holds; none: it does not exist yet, "store": a store
    bool opens;
  };
  const Case cases[] = {
      {"a link to itself", 0, nullptr, false},
      {"a chain of 41 links to nothing yet", 41, nullptr, false},
      {"a chain of 41 links to a damaged store", 41, "not a database, not at all, not even close", false},
      {"a chain of 41 links to a store", 41, "store", false},
      {"a chain of 40 links to nothing yet", 40, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto data = config_for(dir).data_dir;
    std::filesystem::create_directories(data);
    if (c.end != nullptr && std::string_view(c.end) == "store") {
      SQLite::Database((data / "end.sqlite").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE)
          .exec("CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT)");
    } else if (c.end != nullptr) {
      test::write_file(data / "end.sqlite", c.end);
    }
    if (c.chain == 0) std::filesystem::create_symlink("collector.sqlite", data / "collector.sqlite");
    for (int i = 0; i < c.chain; ++i) {
      const std::string at = i == 0 ? "collector.sqlite" : "hop" + std::to_string(i);
      const std::string to = i + 1 == c.chain ? "end.sqlite" : "hop" + std::to_string(i + 1);
      std::filesystem::create_symlink(to, data / at);
    }
    const auto before = names_below(data);

    testing::internal::CaptureStderr();
    auto opened = open_store(config_for(dir));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(opened.has_value(), c.opens) << (opened ? "" : opened.error().message);
    if (opened) {
      EXPECT_TRUE(std::filesystem::is_regular_file(data / "end.sqlite"));
      continue;
    }
    EXPECT_EQ(opened.error().kind, ErrorKind::store);
    EXPECT_EQ(opened.error().message,
              (data / "collector.sqlite").string() + ": Too many levels of symbolic links");
    EXPECT_EQ(said, "") << "nothing was set aside";
    const auto read_only = open_store_readonly(data);
    EXPECT_FALSE(read_only);
    if (!read_only) {
      EXPECT_EQ(read_only.error().message, kStoreOpenError);
    }
    EXPECT_EQ(names_below(data), before);
  }
}

TEST(Store, MetaValueThatIsNotTextIsAnError) {
  TempDir dir;
  auto c = open_store(config_for(dir));
  ASSERT_TRUE(c);
  c->db().exec("INSERT INTO meta(k,v) VALUES('n', X'01')");
  EXPECT_FALSE(meta_get(c->db(), "n"));
  ASSERT_TRUE(meta_set(c->db(), "n", "six"));
  EXPECT_EQ(meta_get(c->db(), "n").value(), "six");
}

TEST(Store, RootsAreMadeAbsoluteAndEmptyEntriesDropped) {
  TempDir dir;
  auto cfg = config_for(dir);
  cfg.roots->claude_homes = {"rel/claude"};
  cfg.roots->by_tool[Tool::amp] = {"amp"};
  auto c = open_store(cfg);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->roots.claude_homes.front(), std::filesystem::current_path() / "rel/claude");
  EXPECT_EQ(c->roots.by_tool.at(Tool::amp).front(), std::filesystem::current_path() / "amp");
  EXPECT_FALSE(c->git_path.looked_up);
  EXPECT_TRUE(c->stats.empty());
}

TEST(ToolList, ParseIsExactAndCaseSensitive) {
  EXPECT_EQ(tool_parse("codex"), Tool::codex);
  EXPECT_EQ(tool_parse("Codex"), std::nullopt);
  EXPECT_EQ(tool_parse("codex "), std::nullopt);
  EXPECT_EQ(tool_parse(""), std::nullopt);
  for (Tool t : kAllTools) EXPECT_EQ(tool_parse(tool_as_str(t)), t);
}

}  // namespace
}  // namespace vigil
