// The files SQLite opens for an assistant's database are judged on the descriptors it opened: the
// database, and the write-ahead log and its index that it opens later, beside it, as it reads. Real
// databases in WAL mode, with rows that only the log holds.
#include "collector/judged_sqlite.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "collector/readers/opencode.hpp"
#include "support/as_another_user.hpp"
#include "support/record_sink.hpp"
#include "support/temp_dir.hpp"

namespace vigil {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 12345;
constexpr uid_t kUser = 12346;                 // reads, where root's opens would never wait as a user's do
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

// Leaves a socket at `path`, as a program that listened there and ended leaves one.
void make_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.native().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// What a read of the database as kUser gives: "read", "refused" or why it failed; the rows read;
// the files named as left out.
std::string read_as_user(const fs::path& db) {
  return test::answer_as_user(
      kUser,
      [&db] {
        const JudgedReads reads;
        auto sink = test::make_sink();
        const Status read = read_opencode_db(db, sink);
        std::string answer = read                                      ? "read"
                             : read.error().kind == ErrorKind::foreign ? "refused"
                                                                       : "failed: " + read.error().message;
        answer += " |";
        for (const std::string& key : keys(sink)) answer += " " + key;
        answer += " | named";
        for (const ForeignFile& file : reads.refused()) answer += " " + file.path;
        return answer;
      },
      std::chrono::seconds(30));
}

// Another user who may write to the folder that holds the user's database (one left open to every
// user) puts a named pipe, or a socket, at a name SQLite opens for it: the database's own (swapped in
// after the scan found the database), its log's, the log index's or its journal's. Nothing there is
// the user's, and an open that waited on a pipe would hold the scan, every later pass and the quit:
// the read answers at once (within a bound far above what it takes), reads nothing and names what
// it refused. Once that is gone, the database is read again. The reader is a user, not root, whose
// opens for writing fall back to reading as root's never do.
TEST(JudgedSqlite, NothingPlantedAtANameOfTheDatabaseHoldsItsRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of other users need root to make";
  const struct {
    const char* what;
    const char* suffix;  // of the name planted
    bool logged;         // the database in WAL mode, else with a rollback journal
    bool socket;         // a socket is planted, else a named pipe
  } cases[] = {
      {"a pipe at the database's name", "", true, false},
      {"a pipe at its log's name", "-wal", true, false},
      {"a pipe at its log index's name", "-shm", true, false},
      {"a pipe at its journal's name", "-journal", false, false},
      {"a socket at its log's name", "-wal", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const fs::path folder = dir / "opencode";
    const fs::path db = folder / "opencode.db";
    make_logged_db(db);
    if (!c.logged) SQLite::Database(db.string(), SQLite::OPEN_READWRITE).exec("PRAGMA journal_mode=DELETE");
    for (const char* suffix : {"", "-wal", "-shm"}) {
      if (fs::exists(db.string() + suffix)) {
        ASSERT_EQ(::chown((db.string() + suffix).c_str(), kUser, kUser), 0);
      }
    }
    ASSERT_EQ(::chown(folder.c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    const fs::path planted = db.string() + c.suffix;
    const fs::path aside = planted.string() + ".aside";
    const bool set_aside = fs::exists(planted);
    if (set_aside) fs::rename(planted, aside);
    if (c.socket) {
      make_socket(planted);
    } else {
      ASSERT_EQ(::mkfifo(planted.c_str(), 0644), 0);
    }
    ASSERT_EQ(::lchown(planted.c_str(), kOther, kOther), 0);

    EXPECT_EQ(read_as_user(db), "refused | | named " + planted.string());

    fs::remove(planted);
    if (set_aside) fs::rename(aside, planted);
    EXPECT_EQ(read_as_user(db), "read | s:in_db s:in_log | named");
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
