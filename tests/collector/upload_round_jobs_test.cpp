// The store side of upload rounds, in the order a round drives it: build a tool's next batch, write
// its body, acknowledge it, and build again until nothing is left.
#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "collector/outbox.hpp"
#include "collector/outbox_json.hpp"
#include "support/store_fixture.hpp"

namespace vigil {
namespace {

using nlohmann::ordered_json;

// Helpers put rows straight into the store behind collector_ with raw SQL, so a test sets up
// pending work without a scan, and each step drives one build, write and acknowledge turn of a
// round.
class RoundJobs : public test::StoreTest {
 protected:
  // The start time fills both started_at and last_activity_at through ?2; every session is a codex
  // one and not a subagent.
  void session(const std::string& id, const std::string& started) {
    SQLite::Statement q(db(),
                        "INSERT INTO sessions(tool,session_id,started_at,last_activity_at,is_subagent) "
                        "VALUES('codex',?1,?2,?2,0)");
    q.bind(1, id);
    q.bind(2, started);
    q.exec();
  }
  void item(const std::string& id, const std::string& ts, std::size_t bytes) {
    // No column list, so the values must follow the table's column order; the text is `bytes`
    // copies of 'x'.
    SQLite::Statement q(db(), "INSERT INTO content VALUES('codex',?1,'s',?2,'tool_result','shell',?3,0)");
    q.bind(1, id);
    q.bind(2, ts);
    q.bind(3, std::string(bytes, 'x'));
    q.exec();
  }

  // One usage step of a round: the body that would be sent, acknowledged at once.
  std::optional<ordered_json> usage_step() {
    // The message after << is only evaluated when the check fails, so error() is never read from a
    // successful result.
    auto batch = build_usage_batch(collector_, Tool::codex);
    EXPECT_TRUE(batch) << batch.error().message;
    // Both a failed build and an empty one (nothing pending) end the step as nullopt, which is how
    // the tests tell that a round is over.
    if (!batch || !*batch) return std::nullopt;
    auto body = ordered_json::parse(write_ingest_body(**batch));
    // Acknowledging right away settles the batch's rows, so the next build starts after them.
    EXPECT_TRUE(ack_batch(collector_, (*batch)->batch_id));
    return body;
  }
  std::optional<ordered_json> content_step() {
    auto batch = build_content_batch(collector_, Tool::codex);
    EXPECT_TRUE(batch) << batch.error().message;
    if (!batch || !*batch) return std::nullopt;
    auto body = ordered_json::parse(write_content_body(**batch));
    EXPECT_TRUE(ack_batch(collector_, (*batch)->batch_id));
    return body;
  }
};

TEST_F(RoundJobs, NothingPendingGivesNoBatchForAnyTool) {
  for (const Tool tool : kAllTools) {
    auto usage = build_usage_batch(collector_, tool);
    auto content = build_content_batch(collector_, tool);
    ASSERT_TRUE(usage && content);
    EXPECT_FALSE(*usage) << tool_as_str(tool);
    EXPECT_FALSE(*content) << tool_as_str(tool);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM batches"), 0);
}

TEST_F(RoundJobs, FiveHundredAndOneSessionsGoOutAsFiveHundredThenOne) {
  {
    SQLite::Transaction tx(db());
    // Inserted newest first: the batch takes them by start time, not by insertion.
    for (int i = 500; i >= 0; --i) {
      // Zero-padded ids keep the names in order, and the time is i/60 hours and i%60 minutes: i =
      // 500 gives 08:20, i = 0 gives 00:00.
      session(fmt::format("s{:03d}", i), fmt::format("2025-03-01T{:02d}:{:02d}:00.000Z", i / 60, i % 60));
    }
    tx.commit();
  }
  const auto first = usage_step();
  ASSERT_TRUE(first);
  ASSERT_EQ((*first)["sessions"].size(), 500u);
  EXPECT_EQ((*first)["sessions"][0]["session_id"], "s000");
  EXPECT_EQ((*first)["sessions"][499]["session_id"], "s499");

  const auto second = usage_step();
  ASSERT_TRUE(second);
  ASSERT_EQ((*second)["sessions"].size(), 1u);
  EXPECT_EQ((*second)["sessions"][0]["session_id"], "s500");

  EXPECT_FALSE(usage_step());
  // Every acknowledged session has caught up, so none is left with sent_version below version.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE sent_version < version"), 0);
}

TEST_F(RoundJobs, AnItemOverFourMebibytesGoesAloneAndWhole) {
  // 4 * 1024 * 1024 + 1 = 4194305 bytes, one byte over 4 MiB.
  constexpr std::size_t kHuge = 4 * 1024 * 1024 + 1;
  item("big", "2025-03-01T10:00:00.000Z", kHuge);
  item("next", "2025-03-01T10:00:01.000Z", 10);
  item("last", "2025-03-01T10:00:02.000Z", 10);

  const auto first = content_step();
  ASSERT_TRUE(first);
  ASSERT_EQ((*first)["items"].size(), 1u);
  EXPECT_EQ((*first)["items"][0]["item_id"], "big");
  // The text comes out at full length, not cut to fit the limit.
  EXPECT_EQ((*first)["items"][0]["text"].get<std::string>().size(), kHuge);

  const auto second = content_step();
  ASSERT_TRUE(second);
  ASSERT_EQ((*second)["items"].size(), 2u);
  EXPECT_EQ((*second)["items"][0]["item_id"], "next");

  EXPECT_FALSE(content_step());
  // Acknowledged content rows leave the table entirely instead of being marked as sent.
  EXPECT_EQ(count("SELECT COUNT(*) FROM content"), 0);
}

TEST_F(RoundJobs, ABatchReplacedBeforeItsAcknowledgementSettlesNothing) {
  session("a", "2025-03-01T10:00:00.000Z");
  auto earlier = build_usage_batch(collector_, Tool::codex);
  // A second build before any acknowledgement replaces the first one's record, which is what the
  // acknowledgements below rely on.
  auto later = build_usage_batch(collector_, Tool::codex);
  ASSERT_TRUE(earlier && *earlier && later && *later);

  ASSERT_TRUE(ack_batch(collector_, (*earlier)->batch_id));  // no longer recorded: nothing happens
  // The query's expected value goes from 0 to 1 only when the later batch is acknowledged.
  EXPECT_EQ(count("SELECT sent_version FROM sessions"), 0);
  ASSERT_TRUE(ack_batch(collector_, (*later)->batch_id));
  EXPECT_EQ(count("SELECT sent_version FROM sessions"), 1);
  ASSERT_TRUE(ack_batch(collector_, (*later)->batch_id));  // twice: found no more, still success
  EXPECT_EQ(count("SELECT sent_version FROM sessions"), 1);
}

}  // namespace
}  // namespace vigil
