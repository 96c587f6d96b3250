/*
 * Exercises the outbox over a real store opened in a temporary folder: build_usage_batch and
 * build_content_batch take one tool's pending rows, record the batch's id and its item list in the
 * batches table, and return the rows for writing. ack_batch then settles that record: usage rows
 * by raising sent_version to the version listed, content rows by deleting the listed items. Each
 * upload build replaces the recorded usage batch, while a preview build or a build with nothing
 * pending leaves it as it was. reset_store marks every row pending again and drops captured text,
 * and what a retry clears depends on the sign-in it is given.
 */
#include "collector/outbox.hpp"

#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>

#include <optional>
#include <set>

#include "collector/outbox_json.hpp"
#include "collector/store.hpp"
#include "support/temp_dir.hpp"

namespace vigil {
namespace {

using test::TempDir;

// Each test gets a fresh store with empty ToolRoots; a store that fails to open stops the test in
// SetUp.
class Outbox : public ::testing::Test {
 protected:
  void SetUp() override {
    CollectorConfig cfg;
    cfg.data_dir = dir.path();
    cfg.roots = ToolRoots{};
    auto c = open_store(std::move(cfg));
    ASSERT_TRUE(c) << c.error().message;
    collector = std::move(*c);
  }

  SQLite::Database& db() { return collector.db(); }
  void exec(const std::string& sql) { db().exec(sql); }
  // count and text read the first column of the first row, for queries that yield one value.
  std::int64_t count(const std::string& sql) { return db().execAndGet(sql).getInt64(); }
  std::string text(const std::string& sql) { return db().execAndGet(sql).getString(); }

  // The tests treat a session as pending while its version is above sent_version: (2, 0) is
  // pending, while (2, 2) and (3, 3) are not. last_activity_at is fixed at 11:00 and is_subagent
  // at 0.
  void session(const std::string& id, int version, int sent,
               const std::string& started = "2025-03-01T10:00:00.000Z", const std::string& tool = "codex") {
    SQLite::Statement q(
        db(),
        "INSERT INTO sessions(tool,session_id,started_at,last_activity_at,is_subagent,version,"
        "sent_version) VALUES(?1,?2,?3,'2025-03-01T11:00:00.000Z',0,?4,?5)");
    q.bind(1, tool);
    q.bind(2, id);
    q.bind(3, started);
    q.bind(4, version);
    q.bind(5, sent);
    q.exec();
  }

  // Fills every column by position: the token values 10, 20, 3, 4, 5 and 6 come out as input,
  // output, cache read, 5-minute and 1-hour cache writes, and reasoning, as the body in
  // BuildsPendingRowsAsTheServiceExpectsThem shows, and ?3 is the row's version.
  void usage(const std::string& session_id, const std::string& hour, int version = 1) {
    SQLite::Statement q(
        db(),
        "INSERT INTO usage_hourly VALUES('codex',?1,?2,'gpt-5','standard','openai','self',1,10,20,"
        "3,4,5,6,?3,0)");
    q.bind(1, session_id);
    q.bind(2, hour);
    q.bind(3, version);
    q.exec();
  }

  // Upload is the default purpose; BatchPurpose::preview builds the same rows without touching the
  // recorded batch.
  Result<std::optional<IngestBatch>> build(BatchPurpose purpose = BatchPurpose::upload) {
    return build_usage_batch(collector, Tool::codex, purpose);
  }

  // dir is declared before collector, so it is destroyed after it, and the store closes before its
  // folder is removed.
  TempDir dir;
  Collector collector;
};

TEST(OutboxText, SecondsTimestampFirstCharsAndBatchIds) {
  EXPECT_EQ(seconds_timestamp("2025-03-01T10:20:30.456Z"), "2025-03-01T10:20:30Z");
  EXPECT_EQ(seconds_timestamp("2025-03-01T10:20:30Z"), "2025-03-01T10:20:30Z");
  // A value too short to hold seconds comes back unchanged.
  EXPECT_EQ(seconds_timestamp("2025-03-01"), "2025-03-01");
  // An é where the last seconds digit belongs is dropped whole, never split, before the Z is
  // added.
  EXPECT_EQ(seconds_timestamp("2025-03-01T10:20:3\xc3\xa9"), "2025-03-01T10:20:3Z");

  // first_chars counts characters, not bytes: two characters of "héllo" are three bytes, one emoji
  // is four, and a count equal to the length returns the whole text.
  EXPECT_EQ(first_chars("h\xc3\xa9llo", 2), "h\xc3\xa9");
  EXPECT_EQ(first_chars("\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 1), "\xf0\x9f\x98\x80");
  EXPECT_EQ(first_chars("abc", 3), "abc");

  // Changing only batch_id_from's second argument changes the id; new_batch_id gives 32 lowercase
  // hex digits and a different id on each call.
  EXPECT_NE(batch_id_from(1000, 0, 7), batch_id_from(1000, 1, 7));
  const auto a = new_batch_id();
  const auto b = new_batch_id();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(Outbox, NothingPendingGivesNoBatchAndKeepsTheRecordedOne) {
  // The batches row takes batch_id, kind and items by position; the old record must outlast a
  // build that finds nothing to send.
  exec("INSERT INTO batches VALUES('old','usage','[]')");
  session("done", 2, 2);
  auto r = build();
  ASSERT_TRUE(r) << r.error().message;
  // Success with no batch: the result holds an empty optional, not an error.
  EXPECT_FALSE(*r);
  EXPECT_EQ(text("SELECT batch_id FROM batches"), "old");
}

TEST_F(Outbox, BuildsPendingRowsAsTheServiceExpectsThem) {
  // A 250-character session id is sent cut to its first 200 characters, both in the session and in
  // its hourly row.
  const std::string long_id(250, 's');
  session(long_id, 2, 0, "2025-03-01T10:20:30.456Z");
  // Only long_id exists yet, so only its row changes; the body below shows the branch as
  // project.branch and a NULL entrypoint sent as "unknown".
  exec("UPDATE sessions SET branch='tool-branch', tool_version=NULL, entrypoint=NULL");
  session("acked-before", 3, 3);  // not pending itself, but its new rows may go
  // Another tool's pending session must stay out of a codex batch.
  session("other-tool", 1, 0, "2025-03-01T10:00:00.000Z", "claude_code");
  usage(long_id, "2025-03-01T10:00:00Z");
  usage("acked-before", "2025-03-01T11:00:00Z", 2);
  exec(
      "INSERT INTO commits(tool,repo_remote,sha,session_id,committed_at,additions,deletions,ai_additions,"
      "files_changed) "
      "VALUES('codex','github.com/o/r','abc','acked-before','2025-03-01T10:10:00.000Z',5,1,NULL,2)");
  exec(
      "INSERT INTO pr_links(tool,session_id,url,host,number,evidence) "
      "VALUES('codex','acked-before','https://github.com/o/r/pull/7','github',7,'exact')");
  // The account's acct_tool 'git' is what the body sends as its tool, not the row's tool 'codex'.
  exec("INSERT INTO accounts(tool,account_ref,acct_tool,email) VALUES('codex','ref','git','me@example.com')");

  auto r = build();
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(*r);
  const auto& b = **r;
  EXPECT_EQ(b.tool, "codex");
  EXPECT_EQ(b.parser_version, "codex@1");
  ASSERT_EQ(b.sessions.size(), 1u);
  EXPECT_EQ(b.sessions[0].session_id, std::string(200, 's'));
  EXPECT_EQ(b.usage_hourly.size(), 2u);
  EXPECT_EQ(b.usage_hourly[0].session_id, std::string(200, 's'));

  // The recorded items list each row taken as [table, rowid, version sent], in the order sessions,
  // usage_hourly, commits, pr_links, accounts; acked-before's hourly row goes with its own version
  // 2, though the session itself at (3, 3) is not sent.
  const auto sid = [&](const std::string& id) {
    return std::to_string(count("SELECT rowid FROM sessions WHERE session_id='" + id + "'"));
  };
  const auto uid = [&](const std::string& id) {
    return std::to_string(count("SELECT rowid FROM usage_hourly WHERE session_id='" + id + "'"));
  };
  EXPECT_EQ(text("SELECT items FROM batches WHERE kind='usage'"),
            "[[\"sessions\"," + sid(long_id) + ",2],[\"usage_hourly\"," + uid(long_id) +
                ",1],[\"usage_hourly\"," + uid("acked-before") +
                ",2],[\"commits\",1,1],[\"pr_links\",1,1],[\"accounts\",1,1]]");
  EXPECT_EQ(text("SELECT batch_id FROM batches"), b.batch_id);

  // Times lose their fraction (10:20:30.456 becomes 10:20:30Z), is_subagent 0 becomes false, and
  // NULL columns become null.
  EXPECT_EQ(
      write_ingest_body(b),
      R"({"schema":1,"collector_version":"0.4.3","parser_version":"codex@1","tool":"codex","sessions":[)"
      R"({"session_id":")" +
          std::string(200, 's') +
          R"(","started_at":"2025-03-01T10:20:30Z","last_activity_at":"2025-03-01T11:00:00Z",)"
          R"("tool_version":null,"project":{"remote":null,"name":null,"branch":"tool-branch"},)"
          R"("entrypoint":"unknown","is_subagent":false,"parent_session_id":null,"account_ref":null}],)"
          R"("usage_hourly":[{"session_id":")" +
          std::string(200, 's') +
          R"(","hour":"2025-03-01T10:00:00Z","model":"gpt-5","tier":"standard","route":"openai",)"
          R"("funding":"self","requests":1,"input_tokens":10,"output_tokens":20,"cache_read_tokens":3,)"
          R"("cache_write_5m_tokens":4,"cache_write_1h_tokens":5,"reasoning_tokens":6},)"
          R"({"session_id":"acked-before","hour":"2025-03-01T11:00:00Z","model":"gpt-5","tier":"standard",)"
          R"("route":"openai","funding":"self","requests":1,"input_tokens":10,"output_tokens":20,)"
          R"("cache_read_tokens":3,"cache_write_5m_tokens":4,"cache_write_1h_tokens":5,"reasoning_tokens":6}],)"
          R"("commits":[{"repo_remote":"github.com/o/r","sha":"abc","committed_at":"2025-03-01T10:10:00Z",)"
          R"("session_id":"acked-before","additions":5,"deletions":1,"ai_additions":null,"files_changed":2}],)"
          R"("pr_links":[{"session_id":"acked-before","url":"https://github.com/o/r/pull/7","host":"github",)"
          R"("number":7,"evidence":"exact"}],)"
          R"("tool_accounts":[{"tool":"git","email":"me@example.com","account_id":null,"org_id":null,)"
          R"("plan":null}]})");
}

// Makes 600 sessions one second apart from 10:00:00; the first 500 get two hourly rows each, and
// the last 100 get one row whose hour sorts before all the others.
TEST_F(Outbox, CapsEachTableAtFiveHundredTakenRows) {
  {
    SQLite::Transaction tx(db());
    for (int i = 0; i < 600; ++i) {
      const auto id = fmt::format("s{:04d}", i);
      session(id, 1, 0, fmt::format("2025-03-01T10:{:02d}:{:02d}.000Z", i / 60, i % 60));
      if (i >= 500) {
        usage(id, fmt::format("0-early-{:04d}", i));  // its session is not in the batch: skipped
      } else {
        usage(id, fmt::format("1-{:04d}-a", i));
        usage(id, fmt::format("1-{:04d}-b", i));
      }
    }
    tx.commit();
  }
  auto r = build();
  ASSERT_TRUE(r && *r);
  const auto& b = **r;
  // The session cap keeps the 500 oldest, s0000 to s0499.
  ASSERT_EQ(b.sessions.size(), 500u);
  EXPECT_EQ(b.sessions.back().session_id, "s0499");
  // 500 hourly rows at two per session cover s0000 to s0249, ending at 1-0249-b; the early rows
  // come first by hour but are passed over, because their sessions were not taken.
  ASSERT_EQ(b.usage_hourly.size(), 500u);
  EXPECT_EQ(b.usage_hourly.front().hour, "1-0000-a");
  EXPECT_EQ(b.usage_hourly.back().hour, "1-0249-b");
}

TEST_F(Outbox, AcknowledgementRaisesSentVersionToWhatWasSentAndNeverLowersIt) {
  // changed is built at version 2 and then moved to 3; ahead is built at 4 and then marked sent up
  // to 9.
  session("changed", 2, 0);
  session("ahead", 4, 0);
  auto first = build();
  ASSERT_TRUE(first && *first);
  exec("UPDATE sessions SET version=3 WHERE session_id='changed'");
  exec("UPDATE sessions SET sent_version=9 WHERE session_id='ahead'");

  ASSERT_TRUE(ack_batch(collector, (*first)->batch_id));
  // sent_version becomes the version that was sent, 2, not the current 3, so changed stays
  // pending; ahead keeps 9, since a lower sent version never replaces a higher one, and the record
  // is then gone.
  EXPECT_EQ(count("SELECT sent_version FROM sessions WHERE session_id='changed'"), 2);
  EXPECT_EQ(count("SELECT sent_version FROM sessions WHERE session_id='ahead'"), 9);
  EXPECT_EQ(count("SELECT COUNT(*) FROM batches"), 0);

  // Settled once: a second acknowledgement, or one for an unknown id, finds nothing.
  exec("UPDATE sessions SET sent_version=0 WHERE session_id='changed'");
  // Both acknowledgements succeed yet change nothing: changed's sent_version, lowered to 0 by
  // hand, stays 0.
  ASSERT_TRUE(ack_batch(collector, (*first)->batch_id));
  ASSERT_TRUE(ack_batch(collector, "no-such-batch"));
  EXPECT_EQ(count("SELECT sent_version FROM sessions WHERE session_id='changed'"), 0);

  exec("UPDATE sessions SET sent_version=2 WHERE session_id='changed'");
  // With changed at (3, 2) and ahead at (4, 9), only changed is pending.
  auto again = build();
  ASSERT_TRUE(again && *again);
  ASSERT_EQ((*again)->sessions.size(), 1u);
  EXPECT_EQ((*again)->sessions[0].session_id, "changed");
}

TEST_F(Outbox, APreviewLeavesTheUploadsBatchToBeAcknowledged) {
  session("s", 1, 0);
  auto upload = build();
  ASSERT_TRUE(upload && *upload);
  const auto items = text("SELECT items FROM batches");
  // The preview has the same session, but the record keeps the upload's id, so acknowledging the
  // upload still works afterwards.
  auto preview = build(BatchPurpose::preview);
  ASSERT_TRUE(preview && *preview);
  EXPECT_EQ((*preview)->sessions.size(), 1u);
  EXPECT_EQ(text("SELECT batch_id FROM batches"), (*upload)->batch_id);

  ASSERT_TRUE(ack_batch(collector, (*upload)->batch_id));
  EXPECT_EQ(count("SELECT sent_version FROM sessions"), 1);

  // A rebuild for upload replaces the record: same items, the new id.
  exec("UPDATE sessions SET sent_version=0");
  // Two upload builds in a row leave one record with the second build's id and the same items as
  // the first upload.
  auto one = build();
  auto two = build();
  ASSERT_TRUE(one && *one && two && *two);
  EXPECT_EQ(count("SELECT COUNT(*) FROM batches"), 1);
  EXPECT_EQ(text("SELECT batch_id FROM batches"), (*two)->batch_id);
  EXPECT_EQ(text("SELECT items FROM batches"), items);
}

TEST_F(Outbox, BadStoredValuesAreErrorsAndLeaveTheStoreAlone) {
  session("s", 1, 0);
  exec("INSERT INTO batches VALUES('old','usage','[]')");
  exec(
      "INSERT INTO "
      "usage_hourly(tool,session_id,hour,model,tier,route,funding,requests,input,output,cache_read,"
      "cw5,cw1h,reasoning,version) VALUES('codex','s',NULL,'m','t','r','f',1,1,1,1,1,1,1,1)");
  // A NULL hour is an error naming the column, and no new record replaces 'old'.
  auto r = build();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("hour"), std::string::npos) << r.error().message;
  EXPECT_EQ(text("SELECT batch_id FROM batches"), "old");

  // Text that is not UTF-8 is no reason to hold the tool's upload back: it goes out mended.
  exec("UPDATE usage_hourly SET hour=CAST(X'C328' AS TEXT)");
  auto mended = build();
  ASSERT_TRUE(mended && *mended) << (mended ? "no batch" : mended.error().message);
  EXPECT_EQ((*mended)->usage_hourly.at(0).hour, "\xEF\xBF\xBD(");
  exec("UPDATE batches SET batch_id='old'");

  // An item whose rowid is the string "x" cannot be settled: the acknowledgement fails and the
  // record stays.
  exec("UPDATE batches SET items='[[\"sessions\",\"x\",1]]'");
  EXPECT_FALSE(ack_batch(collector, "old"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM batches"), 1);
}

class ContentOutbox : public Outbox {
 protected:
  // Inserts by position: the tool, item id "itemNNNN", session 'sess', a time i seconds after
  // 10:00:00.123, kind user_prompt, no tool name, `bytes` copies of 'x' as text, and 2 redactions.
  void item(int i, std::size_t bytes = 5, const std::string& tool = "codex") {
    SQLite::Statement q(db(), "INSERT INTO content VALUES(?1,?2,'sess',?3,'user_prompt',NULL,?4,2)");
    q.bind(1, tool);
    q.bind(2, fmt::format("item{:04d}", i));
    q.bind(3, fmt::format("2025-03-01T10:{:02d}:{:02d}.123Z", i / 60, i % 60));
    q.bind(4, std::string(bytes, 'x'));
    q.exec();
  }
  // Gives the number of items the next content build takes; a build that yields no batch is
  // recorded as a failure and counts as 0.
  std::size_t taken() {
    auto r = build_content_batch(collector, Tool::codex);
    EXPECT_TRUE(r && *r);
    return r && *r ? (*r)->items.size() : 0;
  }
};

TEST_F(ContentOutbox, TakesTheOldestItemsWithinTheCountAndByteCaps) {
  auto none = build_content_batch(collector, Tool::codex);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // Inserted newest first, yet the batch takes the oldest, item0000 to item0199, up to the
  // 200-item cap.
  for (int i = 249; i >= 0; --i) item(i);
  auto r = build_content_batch(collector, Tool::codex);
  ASSERT_TRUE(r && *r);
  const auto& b = **r;
  ASSERT_EQ(b.items.size(), 200u);
  EXPECT_EQ(b.items.back().item_id, "item0199");
  // The content record lists [tool, item_id] pairs in the order the items were taken.
  EXPECT_EQ(text("SELECT items FROM batches WHERE kind='content'").substr(0, 40),
            "[[\"codex\",\"item0000\"],[\"codex\",\"item0001");
  ContentBatch one{.batch_id = "x", .tool = "codex", .items = {b.items[0]}};
  EXPECT_EQ(
      write_content_body(one),
      R"({"schema":1,"tool":"codex","items":[{"session_id":"sess","item_id":"item0000",)"
      R"("ts":"2025-03-01T10:00:00Z","kind":"user_prompt","tool_name":null,"text":"xxxxx","redactions":2}]})");

  exec("DELETE FROM content");
  item(0, 5 * 1024 * 1024);
  item(1);
  EXPECT_EQ(taken(), 1u);  // a huge first item goes alone
  exec("DELETE FROM content");
  // Three items of 2,000,000 bytes each: two fit under the byte cap together, and the third does
  // not.
  for (int i = 0; i < 3; ++i) item(i, 2'000'000);
  EXPECT_EQ(taken(), 2u);
}

TEST_F(ContentOutbox, AcknowledgementDeletesExactlyTheListedItems) {
  item(0);
  item(1);
  // This claude_code item shares item0000's id; because the record pairs each tool with its id,
  // the acknowledgement leaves it in place.
  item(0, 5, "claude_code");
  auto r = build_content_batch(collector, Tool::codex);
  ASSERT_TRUE(r && *r);
  item(2);  // captured after the build
  // Only the two listed codex items are deleted; item0002, captured after the build, and the
  // claude_code item remain, and the record is gone.
  ASSERT_TRUE(ack_batch(collector, (*r)->batch_id));
  EXPECT_EQ(text("SELECT group_concat(tool || ':' || item_id, ' ') FROM (SELECT * FROM content ORDER BY "
                 "tool, item_id)"),
            "claude_code:item0000 codex:item0002");
  EXPECT_EQ(count("SELECT COUNT(*) FROM batches"), 0);

  // A stored redaction count of -1 makes the content build fail.
  exec("UPDATE content SET redactions=-1");
  EXPECT_FALSE(build_content_batch(collector, Tool::codex));
}

TEST_F(ContentOutbox, ResetMakesEverythingPendingAndDropsUnsentText) {
  // Rows are set up as already sent (the session at 3 of 3, an hourly row and an account at 1),
  // with a file, a recorded batch and one captured item.
  session("s", 3, 3);
  usage("s", "2025-03-01T10:00:00Z");
  exec("UPDATE usage_hourly SET sent_version=1");
  exec("INSERT INTO accounts(tool,account_ref,acct_tool,sent_version) VALUES('codex','r','codex',1)");
  exec("INSERT INTO files(path,tool) VALUES('/a','codex')");
  exec("INSERT INTO batches VALUES('b','usage','[]')");
  item(0);

  // The clock is passed in as a function; 08:00:00.5 is stored as installed_at with milliseconds,
  // as .500Z.
  ASSERT_TRUE(reset_store(collector, "a", [] { return parse_rfc3339("2025-04-01T08:00:00.5Z").value(); }));
  EXPECT_EQ(
      count("SELECT (SELECT SUM(sent_version) FROM sessions) + (SELECT SUM(sent_version) FROM usage_hourly)"
            " + (SELECT SUM(sent_version) FROM accounts)"),
      0);
  // Files, batches and captured text are emptied, while the session rows stay, marked unsent.
  EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM files) + (SELECT COUNT(*) FROM batches)"
                  " + (SELECT COUNT(*) FROM content)"),
            0);
  EXPECT_EQ(meta_get(db(), "installed_at").value(), "2025-04-01T08:00:00.500Z");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1);
}

// A reader of the store as it was keeps a reset's checkpoint from completing after its clearing
// committed. Trying again for the same sign-in only checkpoints, so what it captured meanwhile
// stays; a reset for another sign-in, or for none, clears again.
TEST_F(ContentOutbox, AResetWhoseCheckpointAloneFailedOnlyCheckpointsWhenTriedAgain) {
  // With no busy wait, the checkpoint fails at once while the reader holds its snapshot, instead
  // of blocking.
  collector.db().setBusyTimeout(0);
  const auto at = [](const char* time) { return [time] { return parse_rfc3339(time).value(); }; };
  item(0);
  // A second connection to the store file; BEGIN and a read hold a snapshot from before the reset,
  // and the optional lets the test close that connection midway.
  auto reader = std::make_optional<SQLite::Database>((dir.path() / kStoreFileName).string());
  reader->exec("BEGIN");
  ASSERT_EQ(reader->execAndGet("SELECT COUNT(*) FROM content").getInt(), 1);

  // The first reset fails, but its clearing has already committed.
  EXPECT_FALSE(reset_store(collector, "a", at("2025-04-01T08:00:00Z")));
  EXPECT_EQ(count("SELECT COUNT(*) FROM content"), 0) << "the clearing committed";
  item(1);  // captured under the sign-in the reset is for
  // Tried again for the same sign-in while the reader still holds on: it only checkpoints, fails
  // again, and item0001 stays.
  EXPECT_FALSE(reset_store(collector, "a", at("2025-04-02T08:00:00Z")));
  reader.reset();
  // Once the reader is closed, the retry succeeds, item0001 is kept, and installed_at keeps the
  // first attempt's time rather than this one's.
  ASSERT_TRUE(reset_store(collector, "a", at("2025-04-03T08:00:00Z")));
  EXPECT_EQ(text("SELECT group_concat(item_id) FROM content"), "item0001");
  EXPECT_EQ(meta_get(db(), "installed_at").value(), "2025-04-01T08:00:00.000Z");

  // A reset for another sign-in, or for none, clears the newly captured item again.
  for (const char* serves : {"b", ""}) {
    SCOPED_TRACE(serves);
    item(2);
    ASSERT_TRUE(reset_store(collector, serves, at("2025-04-04T08:00:00Z")));
    EXPECT_EQ(count("SELECT COUNT(*) FROM content"), 0);
  }
  item(3);
  ASSERT_TRUE(reset_store(collector, "", at("2025-04-05T08:00:00Z")));
  EXPECT_EQ(count("SELECT COUNT(*) FROM content"), 0) << "a reset for nobody is never only a checkpoint";
}

}  // namespace
}  // namespace vigil
