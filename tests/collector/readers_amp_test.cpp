/*
 * Drives read_amp_thread over whole Amp thread files, given as a path and JSON text, and checks
 * the usage records, session info and replace requests it leaves in a test sink. Record keys join
 * the thread id, or the file stem when the id is not a string, with the message's integer
 * messageId or else its position in the messages array. The last test ingests two reads of one
 * growing thread into a real store and checks what rows remain.
 */
#include "collector/readers/amp.hpp"

#include <gtest/gtest.h>

#include "collector/store.hpp"
#include "collector/store_writes.hpp"
#include "support/record_sink.hpp"
#include "support/temp_dir.hpp"

namespace vigil {
namespace {

using test::make_sink;

// Builds one assistant message with a model, the given timestamp and input count, and fixed
// output, cache-read and cache-creation counts, so messages built with it differ only in time and
// input.
std::string usage(const char* ts, int input) {
  return R"({"role":"assistant","usage":{"model":"claude-x","timestamp":")" + std::string(ts) +
         R"(","inputTokens":)" + std::to_string(input) +
         R"(,"outputTokens":2,"cacheReadInputTokens":30,)"
         R"("cacheCreationInputTokens":4}})";
}

TEST(AmpThread, RecordsKeyedByMessageIdOrPosition) {
  auto s = make_sink();
  read_amp_thread("/a/threads/T-file.json", R"({"id":"T-abc","messages":[
      {"role":"user","content":[]},
      {"messageId":7,"usage":{"model":"claude-x","timestamp":"2026-02-01T10:00:00Z","inputTokens":10,
       "outputTokens":20,"cacheReadInputTokens":30,"cacheCreationInputTokens":40}},
      {"messageId":7.0,"usage":{"model":"claude-x","timestamp":"2026-02-01T10:01:00Z","inputTokens":1}},
      {"messageId":-3,"usage":{"model":"claude-x","timestamp":"2026-02-01T10:02:00Z","inputTokens":1}},
      {"usage":{"model":"claude-x","timestamp":"2026-02-01T10:03:00Z","inputTokens":0}},
      {"usage":{"model":"claude-x","timestamp":1769940000000,"inputTokens":5}}
    ]})",
                  s);
  // Six messages give three records: the user message has no usage, and the zero-token message at
  // 10:03 and the one with a numeric timestamp give none.
  ASSERT_EQ(s.usage.size(), 3u);
  const UsageRecord& r = s.usage[0];
  EXPECT_EQ(r.key, "T-abc:7");
  EXPECT_EQ(r.route, "other");
  EXPECT_EQ(r.tokens.input, 10);
  EXPECT_EQ(r.tokens.output, 20);
  EXPECT_EQ(r.tokens.cache_read, 30);
  EXPECT_EQ(r.tokens.cw5, 40);
  // messageId 7.0 is not taken as an integer, so that record falls back to its position, 2; a
  // negative integer id such as -3 is kept as it is.
  EXPECT_EQ(s.usage[1].key, "T-abc:2");
  EXPECT_EQ(s.usage[2].key, "T-abc:-3");
  EXPECT_EQ(s.sessions.at("T-abc").entrypoint, "cli");
  // The latest record's time, written out with milliseconds, sets last activity; the later
  // zero-token message does not move it.
  EXPECT_EQ(s.sessions.at("T-abc").last_activity_at, "2026-02-01T10:02:00.000Z");
}

TEST(AmpThread, SessionFallsBackToTheStemAndEmptyUsageLeavesNoSession) {
  auto s = make_sink();
  read_amp_thread("/a/threads/T-xyz.json",
                  R"({"id":5,"messages":[{"usage":{"timestamp":"2026-02-01T10:00:00Z","inputTokens":3}},)" +
                      usage("2026-02-01T10:00:00Z", 1) + "]}",
                  s);
  // The thread id 5 is a number, so the stem T-xyz of the file name is used; the first message has
  // no model and gives no record, so the only key holds the second message's position, 1.
  ASSERT_EQ(s.usage.size(), 1u);
  EXPECT_EQ(s.usage[0].key, "T-xyz:1");

  auto t = make_sink();
  read_amp_thread("/a/threads/T-q.json",
                  R"({"messages":[{"usage":{"model":"m","timestamp":"2026-02-01T10:00:00Z"}}]})", t);
  EXPECT_TRUE(t.sessions.empty());
  // A top-level array, a messages value that is not an array and truncated JSON each leave no
  // replace request.
  for (const char* bad : {"[]", R"({"id":"T-q","messages":{}})", "{"}) {
    auto u = make_sink();
    read_amp_thread("/a/threads/T-q.json", bad, u);
    EXPECT_TRUE(u.replace_recent_sessions.empty()) << bad;
  }
}

// Position keys shift when a message is inserted earlier in the thread; the whole-file read must
// then replace the session's recent records instead of adding to them, and must leave records
// older than the look-back alone.
TEST(AmpThread, RereadThreadReplacesRecentRecordsAndKeepsOlderOnes) {
  test::TempDir dir;
  CollectorConfig config;
  config.data_dir = dir.path();
  config.roots = ToolRoots{};
  auto collector = open_store(config);
  ASSERT_TRUE(collector) << collector.error().message;
  SQLite::Database& db = collector->db();
  const std::filesystem::path file = "/a/threads/T-t.json";

  auto first = make_sink();
  // This cutoff lies before every message's time, so all three messages fall inside the look-back.
  first.lookback_cutoff = "2025-01-01T00:00:00.000Z";
  read_amp_thread(file,
                  "{\"id\":\"T-t\",\"messages\":[" + usage("2025-06-01T00:00:00Z", 1000) + "," +
                      usage("2026-02-01T10:00:00Z", 100) + "," + usage("2026-02-01T11:00:00Z", 10) + "]}",
                  first);
  ASSERT_TRUE(ingest(db, "amp", first, std::nullopt));

  auto second = make_sink();
  read_amp_thread(file,
                  "{\"id\":\"T-t\",\"messages\":[" + usage("2025-06-01T00:00:00Z", 1000) + "," +
                      usage("2026-02-01T09:00:00Z", 1) + "," + usage("2026-02-01T10:00:00Z", 100) + "," +
                      usage("2026-02-01T11:00:00Z", 10) + "]}",
                  second);
  ASSERT_TRUE(ingest(db, "amp", second, std::nullopt));

  // After the second read the store holds one row per position 0 to 3, with inputs 1000, 1, 100
  // and 10 summing to 1111, and the first message still holds its input of 1000 under key T-t:0.
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM recs WHERE tool='amp'").getInt(), 4);
  EXPECT_EQ(db.execAndGet("SELECT SUM(input) FROM recs WHERE tool='amp'").getInt(), 1111);
  EXPECT_EQ(db.execAndGet("SELECT input FROM recs WHERE tool='amp' AND key='T-t:0'").getInt(), 1000);
}

}  // namespace
}  // namespace vigil
