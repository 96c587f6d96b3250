/*
 * Tests read_cline_task, which turns one Cline task's ui_messages.json into usage records and
 * session info in a RecordSink. The task's folder name becomes the session id and the key prefix.
 * It also checks that ingesting the same file twice into an opened store keeps one row per
 * request. Further cases cover streaming (partial) requests and files that cannot be used.
 */
#include "collector/readers/cline.hpp"

#include <gtest/gtest.h>

#include "collector/store.hpp"
#include "collector/store_writes.hpp"
#include "support/record_sink.hpp"
#include "support/temp_dir.hpp"

namespace vigil {
namespace {

namespace fs = std::filesystem;
using test::make_sink;

// The folder "task-1" in this path is what the expected keys and session id are built from.
const fs::path kFixture = fs::path(VIGIL_TEST_FIXTURES) / "cline/task-1/ui_messages.json";

std::string fixture() {
  return test::read_file(kFixture);
}

// The fixture holds two finished requests in the same millisecond; only finished requests become
// usage records, while every message moves the session's time span.
TEST(ClineTask, EveryMessageTouchesAndFinishedRequestsCount) {
  auto s = make_sink();
  read_cline_task(kFixture, fixture(), s);
  ASSERT_EQ(s.usage.size(), 2u);
  const UsageRecord& first = s.usage[0];
  EXPECT_EQ(first.key, "task-1:2026-02-01T10:00:01.000Z");
  EXPECT_EQ(first.model, "claude-x");
  EXPECT_EQ(first.route, "anthropic");
  EXPECT_EQ(first.tokens.input, 1200);
  EXPECT_EQ(first.tokens.output, 300);
  EXPECT_EQ(first.tokens.cache_read, 4000);
  EXPECT_EQ(first.tokens.cw5, 50);
  EXPECT_EQ(first.tokens.reasoning, 0);
  // The same millisecond again: a key of its own rather than a collision.
  EXPECT_EQ(s.usage[1].key, "task-1:2026-02-01T10:00:01.000Z#1");
  EXPECT_EQ(s.usage[1].route, "openai");

  // started_at and last_activity_at come from the earliest and latest message times, not only from
  // the requests.
  const SessionInfo& info = s.sessions.at("task-1");
  EXPECT_EQ(info.started_at, "2026-02-01T10:00:00.000Z");
  EXPECT_EQ(info.last_activity_at, "2026-02-01T10:00:05.000Z");
  EXPECT_EQ(info.entrypoint, "vscode");
}

// Stability of the "#1" suffix matters here: two reads must give the same keys so the second
// ingest replaces rows instead of adding them.
TEST(ClineTask, SameMillisecondRequestsAreAllStoredAndKeysStayStable) {
  test::TempDir dir;
  CollectorConfig config;
  config.data_dir = dir.path();
  config.roots = ToolRoots{};
  auto collector = open_store(config);
  ASSERT_TRUE(collector) << collector.error().message;
  SQLite::Database& db = collector->db();
  // Each pass uses a fresh sink, just as two separate scans of an unchanged file would.
  for (int read = 0; read < 2; ++read) {
    auto s = make_sink();
    read_cline_task(kFixture, fixture(), s);
    ASSERT_TRUE(ingest(db, "cline", s, std::nullopt));
  }
  // Two rows, not four: repeated keys collapse. The sum 1210 is 1200 from the first request plus
  // 10 from the second.
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM recs WHERE tool='cline'").getInt(), 2);
  EXPECT_EQ(db.execAndGet("SELECT SUM(input) FROM recs WHERE tool='cline'").getInt(), 1210);
}

// A request still marked partial adds no usage but does register the session; once the same
// message reads as finished, it counts.
TEST(ClineTask, PartialRequestCountsOnceFinished) {
  const std::string streaming =
      R"([{"ts":1769940002000,"say":"api_req_started","partial":true,"text":"{\"tokensIn\":9}","modelInfo":{"modelId":"m","providerId":"gemini"}}])";
  std::string finished = streaming;
  // The first "true" in the text is the partial flag, because the escaped text field holds no such
  // word.
  finished.replace(finished.find("true"), 4, "false");
  auto s = make_sink();
  read_cline_task("/t/task-2/ui_messages.json", streaming, s);
  EXPECT_TRUE(s.usage.empty());
  EXPECT_TRUE(s.sessions.contains("task-2"));
  read_cline_task("/t/task-2/ui_messages.json", finished, s);
  ASSERT_EQ(s.usage.size(), 1u);
  EXPECT_EQ(s.usage[0].key, "task-2:2026-02-01T10:00:02.000Z");
  // A providerId of "gemini" maps to the route "other".
  EXPECT_EQ(s.usage[0].route, "other");
}

// A top-level object instead of an array, and a file cut off after a trailing comma, both yield
// nothing, not even a session.
TEST(ClineTask, UnusableFilesAndFolders) {
  const char* request =
      R"([{"ts":1769940002000,"say":"api_req_started","text":"{\"tokensIn\":9}","modelInfo":{"modelId":"m"}}])";
  auto s = make_sink();
  read_cline_task("/t/task-3/ui_messages.json", R"({"messages":[]})", s);
  read_cline_task("/t/task-3/ui_messages.json", std::string(request) + ",", s);
  EXPECT_TRUE(s.sessions.empty());

  // A folder name with an invalid byte still yields the usage record, but with an empty session
  // id; without providerId the route is "unknown".
  read_cline_task(fs::path("/t/bad\xff/ui_messages.json"), request, s);
  ASSERT_EQ(s.usage.size(), 1u);
  EXPECT_EQ(s.usage[0].session_id, "");
  EXPECT_EQ(s.usage[0].route, "unknown");
}

}  // namespace
}  // namespace vigil
