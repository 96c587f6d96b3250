/*
 * Tests for the opencode reader: which paths are message files or databases, how one message's
 * JSON becomes a usage record and session facts, and how provider ids map to routes. They also
 * cover how read_opencode_db pulls message rows out of SQLite. Rows carry the message JSON in
 * their data column; the row's id and session_id win over the JSON's, and time_created, when
 * present, limits rows to the sink's cutoff. The fixture builds each database from a given schema
 * in its own temporary folder.
 */
#include "collector/readers/opencode.hpp"

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "support/record_sink.hpp"
#include "support/temp_dir.hpp"

namespace vigil {
namespace {

using test::make_sink;

using test::TempDir;

// 2026-02-01T10:00:00.000Z and 2025-12-01T09:40:00.000Z.
constexpr std::int64_t kFeb1 = 1769940000000;
// This time falls before the default sink's cutoff, so rows created then are skipped.
constexpr std::int64_t kDec2025 = 1764582000000;

// Builds a message in session ses_json created at the given Unix milliseconds. extra is spliced in
// after the time object, so it must start with a comma.
std::string message(const std::string& id, std::int64_t created, const std::string& extra) {
  return R"({"id":")" + id + R"(","sessionID":"ses_json","time":{"created":)" + std::to_string(created) +
         "}" + extra + "}";
}

// A message file must sit in a session folder under storage/message. A database name is opencode
// or kilo, optionally followed by a dash and a suffix, with a .db extension.
TEST(OpencodeFiles, RecognisesMessageFilesAndDatabases) {
  EXPECT_TRUE(is_opencode_message_file("/d/storage/message/ses_1/msg_1.json"));
  EXPECT_FALSE(is_opencode_message_file("/d/storage/message/msg_1.json"));
  EXPECT_FALSE(is_opencode_message_file("/d/storage/messages/ses_1/msg_1.json"));
  for (const char* name : {"opencode.db", "opencode-local.db", "kilo.db", "kilo-x.db"})
    EXPECT_TRUE(is_opencode_db(std::string("/d/") + name)) << name;
  for (const char* name : {"opencode.sqlite", "kilo-db", "opencodes.db", "opencode.db-wal"})
    EXPECT_FALSE(is_opencode_db(std::string("/d/") + name)) << name;
  // The WAL path is the database path with -wal appended.
  EXPECT_EQ(opencode_wal_path("/d/opencode.db"), "/d/opencode.db-wal");
}

TEST(OpencodeMessage, OutputIncludesReasoningAndCachesAreKept) {
  auto s = make_sink();
  read_opencode_message_file(
      message("msg_1", kFeb1,
              R"(,"path":{"cwd":"/w/p"},"modelID":"claude-x","providerID":"anthropic",)"
              R"("tokens":{"input":100,"output":10,"reasoning":5,"cache":{"read":40,"write":7}})"),
      s);
  ASSERT_EQ(s.usage.size(), 1u);
  const UsageRecord& r = s.usage[0];
  EXPECT_EQ(r.key, "ses_json:msg_1");
  EXPECT_EQ(r.session_id, "ses_json");
  EXPECT_EQ(r.ts, "2026-02-01T10:00:00.000Z");
  EXPECT_EQ(r.model, "claude-x");
  // providerID anthropic maps to route anthropic.
  EXPECT_EQ(r.route, "anthropic");
  EXPECT_EQ(r.tokens.input, 100);
  // Output 10 plus reasoning 5 gives 15, and reasoning is also reported on its own. Input 100
  // stays as given, with cache reads and writes kept apart rather than subtracted.
  EXPECT_EQ(r.tokens.output, 15);
  EXPECT_EQ(r.tokens.reasoning, 5);
  EXPECT_EQ(r.tokens.cache_read, 40);
  EXPECT_EQ(r.tokens.cw5, 7);
  EXPECT_EQ(s.sessions.at("ses_json").cwd, "/w/p");
  EXPECT_EQ(s.sessions.at("ses_json").entrypoint, "cli");
}

// Null or missing tokens make no record, but the session's cwd is still taken. A created time that
// is not an integer, a string time or a missing id leaves no session at all.
TEST(OpencodeMessage, MessagesWithoutTokensOrUsableTimes) {
  auto s = make_sink();
  read_opencode_message_file(message("a", kFeb1, R"(,"path":{"cwd":"/w"},"modelID":"m","tokens":null)"), s);
  read_opencode_message_file(message("b", kFeb1, R"(,"modelID":"m")"), s);
  EXPECT_TRUE(s.usage.empty());
  EXPECT_EQ(s.sessions.at("ses_json").cwd, "/w");

  auto t = make_sink();
  read_opencode_message_file(
      R"({"id":"c","sessionID":"x","time":{"created":1.7e12},"modelID":"m","tokens":{"input":1}})", t);
  read_opencode_message_file(R"({"id":"c","sessionID":"x","time":{"created":"1769940000000"}})", t);
  read_opencode_message_file(R"({"sessionID":"x","time":{"created":1769940000000}})", t);
  EXPECT_TRUE(t.sessions.empty());
}

// A non-string modelID falls back to model.id, and the nested providerID supplies the route.
TEST(OpencodeMessage, ModelFallsBackToTheNestedIdAndProvidersMapToRoutes) {
  auto s = make_sink();
  read_opencode_message_file(
      message("a", kFeb1,
              R"(,"modelID":5,"model":{"id":"nested","providerID":"amazon-bedrock"},"tokens":{"input":1})"),
      s);
  ASSERT_EQ(s.usage.size(), 1u);
  EXPECT_EQ(s.usage[0].model, "nested");
  EXPECT_EQ(s.usage[0].route, "bedrock");

  // The route map is case-sensitive, so OpenAI goes to other, and an empty provider gives unknown.
  const std::pair<const char*, const char*> routes[] = {
      {"openai", "openai"},      {"OpenAI", "other"},     {"google-vertex-anthropic", "vertex"},
      {"azure-openai", "azure"}, {"openrouter", "other"}, {"", "unknown"},
  };
  for (const auto& [provider, route] : routes) EXPECT_EQ(opencode_route(provider), route) << provider;
}

// make_db creates opencode.db in the fixture's own temp folder with the given schema and closes
// its connection before returning.
class OpencodeDb : public ::testing::Test {
 protected:
  std::filesystem::path make_db(const char* schema) {
    const auto path = dir_ / "opencode.db";
    SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(schema);
    return path;
  }
  TempDir dir_;
};

// The row's id and session_id columns override the JSON's msg_json and ses_json. msg_old's
// December creation time falls before the default cutoff, and msg_bad's unparseable data adds
// nothing.
TEST_F(OpencodeDb, ReadsRowsFromTheCutoffWithTheRowIdsWinning) {
  const auto path =
      make_db("CREATE TABLE message(id TEXT, session_id TEXT, data TEXT, time_created INTEGER)");
  {
    SQLite::Database db(path.string(), SQLite::OPEN_READWRITE);
    db.exec("PRAGMA journal_mode=WAL");
    SQLite::Statement insert(db, "INSERT INTO message VALUES(?1,?2,?3,?4)");
    const auto row = [&](const char* id, const char* session, const std::string& data, std::int64_t created) {
      insert.bind(1, id);
      insert.bind(2, session);
      insert.bind(3, data);
      insert.bind(4, created);
      insert.exec();
      insert.reset();
    };
    row("msg_row", "ses_row", message("msg_json", kFeb1, R"(,"modelID":"m","tokens":{"input":3})"), kFeb1);
    row("msg_old", "ses_row", message("x", kFeb1, R"(,"modelID":"m","tokens":{"input":3})"), kDec2025);
    row("msg_bad", "ses_row", "{not json", kFeb1);

    // Read while the writer still holds its log open: the rows are only in the write-ahead log.
    auto s = make_sink();
    ASSERT_TRUE(read_opencode_db(path, s));
    ASSERT_EQ(s.usage.size(), 1u);
    EXPECT_EQ(s.usage[0].key, "ses_row:msg_row");
    EXPECT_EQ(s.usage[0].session_id, "ses_row");
  }

  // A sink whose cutoff does not parse reads every row; the session touch still applies the text.
  auto t = make_sink();
  t.lookback_cutoff = "2026-01-01";
  ASSERT_TRUE(read_opencode_db(path, t));
  // Here both msg_row and msg_old count, while msg_bad still gives nothing.
  EXPECT_EQ(t.usage.size(), 2u);
}

// Without a time_created column there is nothing to filter on, so every row is read.
TEST_F(OpencodeDb, TableWithoutCreationTimeIsReadWhole) {
  const auto path = make_db("CREATE TABLE message(id TEXT, session_id TEXT, data TEXT)");
  SQLite::Database db(path.string(), SQLite::OPEN_READWRITE);
  SQLite::Statement insert(db, "INSERT INTO message VALUES('m1','s1',?1)");
  insert.bind(1, message("m1", kFeb1, R"(,"modelID":"m","tokens":{"input":3})"));
  insert.exec();
  auto s = make_sink();
  ASSERT_TRUE(read_opencode_db(path, s));
  EXPECT_EQ(s.usage.size(), 1u);
}

TEST_F(OpencodeDb, ErrorsComeBackAndAMissingTableReadsEmpty) {
  auto s = make_sink();
  // A missing database is an error, and it is opened without creating the file.
  EXPECT_FALSE(read_opencode_db(dir_ / "absent.db", s));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "absent.db"));  // never created

  const auto path = make_db("CREATE TABLE other(x); CREATE TABLE message_parts(x)");
  // A database with no message table reads as success with no rows; message_parts is not taken for
  // it.
  EXPECT_TRUE(read_opencode_db(path, s));

  SQLite::Database db(path.string(), SQLite::OPEN_READWRITE);
  db.exec("CREATE TABLE message(id TEXT, session_id TEXT, data TEXT, time_created INTEGER)");
  db.exec(R"(INSERT INTO message VALUES(NULL,'s','{}',1769940000000))");
  // A row whose id is NULL fails the whole read, with an error message that contains id.
  const auto result = read_opencode_db(path, s);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("id"), std::string::npos);
}

}  // namespace
}  // namespace vigil
