// The files SQLite opens for an assistant's database are judged on the descriptors it opened: the
// database, and the write-ahead log and its index that it opens later, beside it, as it reads. Real
// databases in WAL mode, with rows that only the log holds.
#include "collector/judged_sqlite.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "collector/readers/opencode.hpp"
#include "support/record_sink.hpp"
#include "support/temp_dir.hpp"

namespace vigil {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 12345;
constexpr std::int64_t kFeb1 = 1769940000000;  // 2026-02-01T10:00:00.000Z

std::string message(const std::string& id) {
  return R"({"id":")" + id + R"(","sessionID":"s","time":{"created":)" + std::to_string(kFeb1) +
         R"(},"modelID":"m","tokens":{"input":3}})";
}

// An OpenCode database at `path` whose row "in_db" lies in the database file and whose row "in_log"
// only in its write-ahead log: copied, with the log and its index, while the writer still held
// them (the last connection to close folds the log into the database).
void make_logged_db(const fs::path& path) {
  const fs::path writing = path.parent_path() / "writing" / path.filename();
  fs::create_directories(writing.parent_path());
  SQLite::Database db(writing.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0");
  db.exec("CREATE TABLE message(id TEXT, session_id TEXT, data TEXT, time_created INTEGER)");
  const auto insert = [&](const std::string& id) {
    SQLite::Statement q(db, "INSERT INTO message VALUES(?1,'s',?2,?3)");
    q.bind(1, id);
    q.bind(2, message(id));
    q.bind(3, kFeb1);
    q.exec();
  };
  insert("in_db");
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  insert("in_log");
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::copy_file(writing.string() + suffix, path.string() + suffix);
  }
}

std::vector<std::string> keys(const RecordSink& sink) {
  std::vector<std::string> out;
  for (const UsageRecord& r : sink.usage) out.push_back(r.key);
  std::sort(out.begin(), out.end());
  return out;
}

// Each of the database's files in turn is another user's, or one others may write: the read is
// refused (ErrorKind::foreign) and the file named, and nothing of that file is among what it read.
// The user's own files (root's here, as the test runs as root) are read whole, log included.
TEST(JudgedSqlite, ADatabaseIsReadOnlyWhenEveryFileSqliteOpensForItIsTheUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of other users need root to make";
  const struct {
    const char* what;
    const char* suffix;  // of the file given away
    uid_t owner;
    mode_t mode;
    bool read;
    std::vector<std::string> unread;  // rows that lie in the file given away
  } cases[] = {
      {"all the user's", "", 0, 0644, true, {}},
      {"the database another user's", "", kOther, 0644, false, {"s:in_db", "s:in_log"}},
      {"the database open to others", "", 0, 0666, false, {"s:in_db", "s:in_log"}},
      {"a log another user put beside it", "-wal", kOther, 0644, false, {"s:in_log"}},
      {"a log others may write", "-wal", 0, 0666, false, {"s:in_log"}},
      {"a log index another user put beside it", "-shm", kOther, 0644, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path db = dir / "opencode.db";
    make_logged_db(db);
    const fs::path given = db.string() + c.suffix;
    ASSERT_EQ(::chown(given.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(given.c_str(), c.mode), 0);

    const JudgedReads reads;
    auto sink = test::make_sink();
    const Status read = read_opencode_db(db, sink);
    if (c.read) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(keys(sink), (std::vector<std::string>{"s:in_db", "s:in_log"}));
      EXPECT_TRUE(reads.refused().empty());
      continue;
    }
    EXPECT_EQ(read, (Status{std::unexpect, ErrorKind::foreign, std::string(kForeignFile)}));
    const auto read_keys = keys(sink);
    for (const std::string& key : c.unread)
      EXPECT_EQ(std::count(read_keys.begin(), read_keys.end(), key), 0) << key;
    std::vector<std::string> named;
    for (const ForeignFile& file : reads.refused()) named.push_back(file.path);
    EXPECT_EQ(named, std::vector<std::string>{given.string()});
  }
}

// Only SQLite's opens inside the scope, on its thread, are judged: the store and every other
// thread's connections open as they always did.
TEST(JudgedSqlite, OpensOutsideTheScopeOrOnAnotherThreadAreNotJudged) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of other users need root to make";
  test::TempDir dir;
  const fs::path db = dir / "theirs.db";
  make_logged_db(db);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    ASSERT_EQ(::chown((db.string() + suffix).c_str(), kOther, kOther), 0);
  }
  const auto count = [&db] {
    SQLite::Database conn(db.string(), SQLite::OPEN_READONLY);
    return conn.execAndGet("SELECT COUNT(*) FROM message").getInt();
  };
  EXPECT_EQ(count(), 2);
  const JudgedSqliteOpens judged;
  int elsewhere = 0;
  std::thread([&] { elsewhere = count(); }).join();
  EXPECT_EQ(elsewhere, 2);
  EXPECT_THROW(count(), SQLite::Exception);
  ASSERT_TRUE(judged.refused());
  EXPECT_EQ(judged.refused()->path, db.string());
}

}  // namespace
}  // namespace vigil
