// The payload preview on a real store: what it picks, what it counts, what it shows, and that it
// leaves the upload's recorded batch alone.
#include "app/sync/payload_preview.hpp"

#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "collector/outbox.hpp"
#include "support/store_fixture.hpp"

namespace vigil::app {
namespace {

using nlohmann::ordered_json;

// Fixture on a real store: the helpers insert rows through db(), and preview() turns a failed job
// into an exception so a test can compare the returned value directly.
class Preview : public test::StoreTest {
 protected:
  // The started time fills both started_at and last_activity_at, since ?3 is bound once and used
  // twice; the row is never a subagent.
  void session(const std::string& tool, const std::string& id, const std::string& started) {
    SQLite::Statement q(db(),
                        "INSERT INTO sessions(tool,session_id,started_at,last_activity_at,is_subagent) "
                        "VALUES(?1,?2,?3,?3,0)");
    q.bind(1, tool);
    q.bind(2, id);
    q.bind(3, started);
    q.exec();
  }
  // No column list is given, so the sixteen values must follow usage_hourly's column order; only
  // tool, session and hour vary between rows.
  void usage(const std::string& tool, const std::string& id, const std::string& hour) {
    SQLite::Statement q(db(),
                        "INSERT INTO usage_hourly VALUES(?1,?2,?3,'m','standard','r','f',1,1,1,1,1,1,1,1,0)");
    q.bind(1, tool);
    q.bind(2, id);
    q.bind(3, hour);
    q.exec();
  }
  // A job error is rethrown as std::runtime_error carrying the job's message, which fails the
  // calling test.
  PayloadPreview preview() {
    auto p = payload_preview_job(collector_);
    if (!p) throw std::runtime_error(p.error().message);
    return *p;
  }
  // Pending means version > sent_version, summed over sessions and hourly rows; an acknowledged
  // batch brings it to 0.
  std::int64_t pending() {
    return count(
        "SELECT (SELECT COUNT(*) FROM sessions WHERE version > sent_version) + "
        "(SELECT COUNT(*) FROM usage_hourly WHERE version > sent_version)");
  }
};

TEST_F(Preview, NothingPendingAnswersAnEmptyPreview) {
  EXPECT_EQ(preview(), PayloadPreview{});
  EXPECT_EQ(payload_preview_value(PayloadPreview{}).dump(),
            R"({"json":"","tool":null,"sessions":0,"rows":0})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM meta WHERE k='last_scan'"), 1);  // it looked once
}

// The five codex sessions are older and more numerous, yet claude_code is shown, so neither age
// nor amount decides the tool.
TEST_F(Preview, TheEarlierToolInToolOrderIsShownWhateverTheAmounts) {
  for (int i = 0; i < 5; ++i) session("codex", fmt::format("cx{}", i), "2025-01-01T00:00:00.000Z");
  session("claude_code", "cc", "2025-06-01T00:00:00.000Z");
  const auto p = preview();
  EXPECT_EQ(p.tool, "claude_code");
  EXPECT_EQ(p.sessions, 1u);
  EXPECT_EQ(ordered_json::parse(p.json)["sessions"][0]["session_id"], "cc");
}

// The first 80 sessions get 7 hourly rows and the other 40 get 6, so 80×7 + 40×6 = 800 rows in
// all, which is more than a batch may carry.
TEST_F(Preview, CountsTheWholeBatchAndShowsTwoOfEachLongList) {
  {
    // One transaction for the 920 inserts, committed once.
    SQLite::Transaction tx(db());
    for (int s = 0; s < 120; ++s) {
      const auto id = fmt::format("s{:03d}", s);
      // Minutes count up from midnight: s=61 starts at 01:01, so s000 sorts first and s001 second.
      session("codex", id, fmt::format("2025-03-01T{:02d}:{:02d}:00.000Z", s / 60, s % 60));
      for (int h = 0; h < (s < 80 ? 7 : 6); ++h)
        usage("codex", id, fmt::format("2025-03-{:02d}T00:00:00Z", h + 1));
    }
    tx.commit();
  }
  ASSERT_EQ(count("SELECT COUNT(*) FROM usage_hourly"), 800);
  const auto p = preview();
  EXPECT_EQ(p.tool, "codex");
  EXPECT_EQ(p.sessions, 120u);
  EXPECT_EQ(p.rows, 500u);  // a batch carries at most 500 hourly rows
  const auto shown = ordered_json::parse(p.json);
  EXPECT_EQ(shown["sessions"].size(), 2u);
  EXPECT_EQ(shown["usage_hourly"].size(), 2u);
  EXPECT_EQ(shown["sessions"][1]["session_id"], "s001");
  EXPECT_EQ(p.json, shown.dump(2));  // indented two spaces a level, ": " after each key
  EXPECT_EQ(p.json.substr(0, 17), "{\n  \"schema\": 1,\n");
}

// Both the recorded batch and its items must stay exactly as they were, and no second batch may
// appear.
TEST_F(Preview, APreviewBetweenAnUploadAndItsAcknowledgementChangesNothing) {
  session("codex", "a", "2025-03-01T10:00:00.000Z");
  usage("codex", "a", "2025-03-01T10:00:00Z");
  auto upload = build_usage_batch(collector_, Tool::codex);
  ASSERT_TRUE(upload && *upload);
  const auto recorded = db().execAndGet("SELECT batch_id || items FROM batches").getString();

  EXPECT_EQ(preview().sessions, 1u);
  EXPECT_EQ(db().execAndGet("SELECT batch_id || items FROM batches").getString(), recorded);
  EXPECT_EQ(count("SELECT COUNT(*) FROM batches"), 1);

  ASSERT_TRUE(ack_batch(collector_, (*upload)->batch_id));
  EXPECT_EQ(pending(), 0);
  EXPECT_EQ(preview(), PayloadPreview{});
}

// A session with no started_at makes the batch build fail, and the job's message must name that
// column.
TEST_F(Preview, AFailingBuildOfTheShownBatchIsTheJobsError) {
  session("codex", "a", "2025-03-01T10:00:00.000Z");
  db().exec("UPDATE sessions SET started_at = NULL");  // no time: the batch cannot be built
  auto p = payload_preview_job(collector_);
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().message.find("started_at"), std::string::npos) << p.error().message;
}

}  // namespace
}  // namespace vigil::app
