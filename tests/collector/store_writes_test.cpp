/*
 * Checks how ingest writes a RecordSink into recs, sessions, dirty, content, ai_lines and
 * pr_links, and how accounts and file states are upserted and read back. The StoreWrites fixture
 * builds on test::StoreTest and adds a few helpers: sink() makes a sink whose cutoffs all fall
 * before the records, rec() makes a usage record at one fixed time, and ingest_ok fails the test
 * on an error. Each test writes one or more sinks and then inspects the tables with SQL, often
 * running several cases against the same store after clearing a table.
 */
#include "collector/store_writes.hpp"

#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "collector/store.hpp"
#include "support/store_fixture.hpp"

namespace vigil {
namespace {

class StoreWrites : public test::StoreTest {
 protected:
  // Reads the first column of the first row as text.
  std::string text(const std::string& sql) { return db().execAndGet(sql).getString(); }

  // Every cutoff is on or before 2026-01-01, while rec() dates records 2026-02-01, so no record in
  // these tests falls outside a cutoff.
  static RecordSink sink() {
    RecordSink s;
    s.lookback_cutoff = "2026-01-01T00:00:00.000Z";
    s.installed_at = "2026-01-01T00:00:00.000Z";
    s.content_cutoff = "2025-12-18T00:00:00.000Z";
    return s;
  }

  // The time and hour are fixed, so two records with the same key and session name the same row in
  // recs.
  static UsageRecord rec(std::string key, std::string session, std::int64_t input, std::int64_t output) {
    UsageRecord r;
    r.key = std::move(key);
    r.session_id = std::move(session);
    r.ts = "2026-02-01T10:00:00.000Z";
    r.hour = "2026-02-01T10:00:00Z";
    r.model = "m";
    r.route = "api";
    r.tokens.input = input;
    r.tokens.output = output;
    return r;
  }

  void ingest_ok(std::string_view tool, const RecordSink& s, const std::optional<std::string>& ref = {}) {
    auto st = ingest(db(), tool, s, ref);
    ASSERT_TRUE(st) << st.error().message;
  }
};

// Codex always replaces a stored row with the same key and session. The other tools replace it
// only when the new token total is larger.
TEST_F(StoreWrites, RepeatedRecordReplacesOnlyOnALargerTotalExceptForCodex) {
  struct Case {
    const char* tool;
    std::int64_t second_output;
    std::int64_t stored_output;
  };
  // The first write stores input 10 and output 0, a total of 10. An output of 50 makes the total
  // 60, which replaces the row; an output of 0 keeps the total at 10, which does not. The model is
  // set to m2 on the second write, so it shows whether the row was replaced.
  const Case cases[] = {
      {"claude_code", 50, 50},  // larger total replaces
      {"claude_code", 0, 0},    // equal total keeps
      {"gemini_cli", 50, 50},
      {"codex", 0, 0},  // codex always replaces, even with an equal total...
  };
  for (const auto& c : cases) {
    db().exec("DELETE FROM recs");
    auto first = sink();
    first.usage.push_back(rec("k", "s", 10, 0));
    ingest_ok(c.tool, first);
    auto second = sink();
    second.usage.push_back(rec("k", "s", 10, c.second_output));
    second.usage.back().model = "m2";
    ingest_ok(c.tool, second);
    EXPECT_EQ(count("SELECT output FROM recs"), c.stored_output) << c.tool;
    EXPECT_EQ(text("SELECT model FROM recs"),
              c.second_output > 0 || std::string(c.tool) == "codex" ? "m2" : "m")
        << c.tool;
  }
  // ...and with a smaller one; a larger one elsewhere never shrinks.
  auto smaller = sink();
  // After codex's row held input 10, a record with input 1 still replaces it.
  smaller.usage.push_back(rec("k", "s", 1, 0));
  ingest_ok("codex", smaller);
  EXPECT_EQ(count("SELECT input FROM recs"), 1);

  auto other_session = sink();
  // The same key in another session is a separate row, so recs ends with two rows.
  other_session.usage.push_back(rec("k", "s2", 1, 0));
  ingest_ok("codex", other_session);
  EXPECT_EQ(count("SELECT COUNT(*) FROM recs"), 2);
}

// One sink repeating a key (one line per content block of a response) must store what writing
// its records one sink at a time stores: rows, values and row order.
TEST_F(StoreWrites, RepeatedRecordsInOneSinkStoreWhatOneByOneWritesStore) {
  // kMax plus input 1 goes beyond the int64 range, so this case checks that both write paths still
  // agree when a total overflows.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    const char* tool;
    // Each pair gives the key index and the output, in the order the records appear in the sink.
    std::vector<std::pair<std::int64_t, std::int64_t>> outputs;  // (key index, output) in sink order
    std::int64_t stored_output;                                  // a row of key 0 stored before, or -1
  };
  // Trace of the growing case: each record has input 1, so key 0's totals are 2, 6, 6 and 4.
  // Writing one at a time, 6 replaces 2, the equal 6 does not, and 4 does not, so key 0 keeps
  // model m1. The single-sink write must end the same way.
  const Case cases[] = {
      {"growing", "claude_code", {{0, 1}, {0, 5}, {1, 2}, {0, 5}, {0, 3}}, -1},
      {"first of the largest", "claude_code", {{0, 5}, {1, 1}, {0, 5}, {0, 4}}, -1},
      {"stored row larger", "claude_code", {{0, 1}, {0, 2}, {1, 3}}, 7},
      {"stored row overtaken", "gemini_cli", {{1, 1}, {0, 2}, {0, 9}}, 4},
      {"codex last wins", "codex", {{0, 9}, {1, 1}, {0, 2}, {0, 3}}, 5},
      {"total beyond 64 bits", "claude_code", {{0, kMax}, {0, 1}, {1, 1}, {0, kMax - 1}}, -1},
  };
  // Includes rowid, so the row order must match as well as the values.
  const auto snapshot = [&] {
    std::string rows;
    SQLite::Statement q(db(), "SELECT rowid, key, session_id, input, output, model FROM recs ORDER BY rowid");
    while (q.executeStep()) {
      for (int i = 0; i < 6; ++i) rows += q.getColumn(i).getString() + "|";
      rows += "\n";
    }
    return rows;
  };
  for (const auto& c : cases) {
    std::string stored[2];
    // Pass 0 writes every record in one sink, and pass 1 writes one sink per record. Both passes
    // start from the same stored row, if there is one.
    for (int pass = 0; pass < 2; ++pass) {
      db().exec("DELETE FROM recs");
      if (c.stored_output >= 0) {
        auto before = sink();
        before.usage.push_back(rec("k0", "s", 1, c.stored_output));
        ingest_ok(c.tool, before);
      }
      auto all = sink();
      int n = 0;
      for (const auto& [key, output] : c.outputs) {
        all.usage.push_back(rec("k" + std::to_string(key), "s", 1, output));
        // The model records each record's position in the sink, so the snapshot shows which record
        // won.
        all.usage.back().model = "m" + std::to_string(n++);
      }
      if (pass == 0) {
        ingest_ok(c.tool, all);
      } else {
        for (const UsageRecord& r : all.usage) {
          auto one = sink();
          one.usage.push_back(r);
          ingest_ok(c.tool, one);
        }
      }
      stored[pass] = snapshot();
    }
    EXPECT_EQ(stored[0], stored[1]) << c.name;
  }
}

TEST_F(StoreWrites, SessionsAreInsertedMergedAndVersionedOnlyOnChange) {
  auto s = sink();
  touch_session(s, "a", "2026-02-01T10:00:00.000Z");
  session_entry(s, "a").cwd = "/work";
  // This session is never given a time, so ingest writes no row for it and the session count stays
  // 1.
  session_entry(s, "untimed").cwd = "/x";  // never touched with a time
  ingest_ok("claude_code", s, std::string("ref-1"));

  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM dirty"), 1);
  EXPECT_EQ(text("SELECT account_ref FROM sessions"), "ref-1");
  EXPECT_EQ(count("SELECT is_subagent FROM sessions"), 0);

  // The same facts again: nothing written, but the session is dirty again.
  db().exec("DELETE FROM dirty");
  ingest_ok("claude_code", s, std::string("ref-2"));
  EXPECT_EQ(count("SELECT version FROM sessions"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM dirty"), 1);

  // A later file without cwd keeps it; no other change means no write.
  auto later = sink();
  // A sink with no cwd leaves the stored /work in place.
  touch_session(later, "a", "2026-02-01T10:00:00.000Z");
  ingest_ok("claude_code", later);
  EXPECT_EQ(count("SELECT version FROM sessions"), 1);

  // An earlier start moves started_at back and raises the version once; account_ref stays.
  auto earlier = sink();
  // The earlier start, the subagent flag and the branch all change in one ingest, yet the version
  // rises only once, from 1 to 2. last_activity_at stays at the later 10:00.
  touch_session(earlier, "a", "2026-02-01T08:00:00.000Z");
  session_entry(earlier, "a").is_subagent = true;
  session_entry(earlier, "a").branch = "main";
  ingest_ok("claude_code", earlier, std::string("ref-3"));
  EXPECT_EQ(count("SELECT version FROM sessions"), 2);
  EXPECT_EQ(text("SELECT started_at FROM sessions"), "2026-02-01T08:00:00.000Z");
  EXPECT_EQ(text("SELECT last_activity_at FROM sessions"), "2026-02-01T10:00:00.000Z");
  EXPECT_EQ(text("SELECT cwd FROM sessions"), "/work");
  EXPECT_EQ(text("SELECT branch FROM sessions"), "main");
  EXPECT_EQ(count("SELECT is_subagent FROM sessions"), 1);
  EXPECT_EQ(text("SELECT account_ref FROM sessions"), "ref-1");
}

TEST_F(StoreWrites, ResetSessionsLoseTheirRecordsFirst) {
  auto first = sink();
  first.usage.push_back(rec("k1", "s", 1, 1));
  first.usage.push_back(rec("k2", "s", 1, 1));
  first.usage.push_back(rec("k1", "other", 1, 1));
  // k1 is stored in both s and other, while k2 is stored only in s.
  ingest_ok("codex", first);
  db().exec("DELETE FROM dirty");

  auto reread = sink();
  // Resetting s removes its stored records before the new ones are written, so only k2 is left in
  // s.
  reread.reset_sessions.push_back("s");
  reread.usage.push_back(rec("k2", "s", 1, 1));
  ingest_ok("codex", reread);
  EXPECT_EQ(count("SELECT COUNT(*) FROM recs WHERE session_id='s'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM recs WHERE session_id='other'"), 1);
  // The session that shares a dropped key is recomputed too: the key may now count there.
  EXPECT_EQ(text("SELECT group_concat(session_id, ',') FROM (SELECT session_id FROM dirty ORDER BY 1)"),
            "other,s");

  auto emptied = sink();
  emptied.reset_sessions.push_back("s");
  // A reset with no records leaves the session with no rows in recs.
  ingest_ok("codex", emptied);
  EXPECT_EQ(count("SELECT COUNT(*) FROM recs WHERE session_id='s'"), 0);
}

TEST_F(StoreWrites, ContentAndAiLinesAreKeptOnce) {
  auto s = sink();
  s.content.push_back(
      ContentItem{"s", "id1", "2026-02-01T10:00:00.000Z", "user_prompt", std::nullopt, "first", 0});
  s.ai_lines.push_back(AiLine{"s", "h1"});
  s.ai_lines.push_back(AiLine{"s", "h1"});
  ingest_ok("claude_code", s);
  // Content already stored under the same id is not overwritten, so the text stays "first". The
  // two identical ai_lines in one sink are stored once.
  s.content[0].text = "second";
  ingest_ok("claude_code", s);
  EXPECT_EQ(text("SELECT text FROM content"), "first");
  EXPECT_EQ(count("SELECT tool_name IS NULL FROM content"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ai_lines"), 1);
}

TEST_F(StoreWrites, PullRequestEvidenceIsOnlyRaised) {
  struct Step {
    const char* evidence;
    const char* stored;
    std::int64_t version;
  };
  // Stored evidence only moves up: guess after strong keeps strong at version 1, exact raises it
  // to version 2, and strong or exact after that change nothing.
  const Step steps[] = {
      {"strong", "strong", 1}, {"guess", "strong", 1}, {"exact", "exact", 2},
      {"strong", "exact", 2},  {"exact", "exact", 2},
  };
  for (const auto& step : steps) {
    auto s = sink();
    s.pr_links.push_back(PrLink{"s", "https://github.com/o/r/pull/1", "github", 1, step.evidence});
    ingest_ok("claude_code", s);
    EXPECT_EQ(text("SELECT evidence FROM pr_links"), step.stored) << step.evidence;
    EXPECT_EQ(count("SELECT version FROM pr_links"), step.version) << step.evidence;
  }
  EXPECT_EQ(evidence_rank("exact"), 3);
  EXPECT_EQ(evidence_rank("strong"), 2);
  // Ranking is case-sensitive: "Exact" does not match exact and ranks 1.
  EXPECT_EQ(evidence_rank("Exact"), 1);
}

TEST_F(StoreWrites, AccountsAreKeyedByReferenceAndVersionedOnChange) {
  ToolAccount acct{"codex", "a@b.c", "acc-1", std::nullopt, "plus"};
  auto ref = upsert_account(db(), "codex", acct);
  ASSERT_TRUE(ref);
  EXPECT_EQ(*ref, account_ref(acct));
  ASSERT_TRUE(upsert_account(db(), "codex", acct));
  EXPECT_EQ(count("SELECT version FROM accounts"), 1);

  acct.plan = "pro";
  ASSERT_TRUE(upsert_account(db(), "codex", acct));
  EXPECT_EQ(count("SELECT version FROM accounts"), 2);
  // Clearing the plan is also a change, so the version rises to 3.
  acct.plan.reset();
  ASSERT_TRUE(upsert_account(db(), "codex", acct));
  EXPECT_EQ(count("SELECT version FROM accounts"), 3);

  ToolAccount other_tool = acct;
  // Only acct_tool differs here, yet a second row appears, so acct_tool is part of the account's
  // reference.
  other_tool.acct_tool = "cursor";
  ASSERT_TRUE(upsert_account(db(), "codex", other_tool));
  EXPECT_EQ(count("SELECT COUNT(*) FROM accounts"), 2);

  // With both the second and third fields empty, no reference is made: the upsert returns nullopt
  // and writes no row.
  auto none = upsert_account(db(), "codex", ToolAccount{"codex", std::nullopt, std::nullopt, "org", "plus"});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM accounts"), 2);
}

TEST_F(StoreWrites, FileStatesRoundTripAndARowWithAHoleIsReadAfresh) {
  const FileState st{"/a.jsonl", "codex", "c123", 400, 380, "abc", "{}"};
  ASSERT_TRUE(upsert_file_state(db(), st));
  // Writing the same path again changes its other fields but not the stored tool, which stays
  // codex.
  ASSERT_TRUE(upsert_file_state(db(), FileState{"/a.jsonl", "claude_code", "c124", 0, 10, "", ""}));
  EXPECT_EQ(text("SELECT tool FROM files"), "codex");

  db().exec(
      "INSERT INTO files(path,tool,file_id,size,offset,tail_hash,parser) "
      "VALUES('/b','codex','c1',1,1,'',NULL)");
  // The /b row has a NULL parser, so loading skips it and returns one state. The loaded state for
  // /a.jsonl has an empty tool.
  auto loaded = load_file_states(db());
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_EQ(loaded->size(), 1u);
  ASSERT_NE(loaded->find("/a.jsonl"), nullptr);
  EXPECT_EQ(*loaded->find("/a.jsonl"), (FileState{"/a.jsonl", "", "c124", 0, 10, "", ""}));
  EXPECT_EQ(loaded->find("/a.json"), nullptr);

  // Writing the state again heals the row.
  ASSERT_TRUE(upsert_file_state(db(), FileState{"/b", "codex", "c1", 1, 1, "", ""}));
  EXPECT_EQ(load_file_states(db())->size(), 2u);
}

}  // namespace
}  // namespace vigil
