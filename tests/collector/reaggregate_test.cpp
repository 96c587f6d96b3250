/*
 * Exercises reaggregate_tool and dedupe_codex_forks against a test store: records go in through a
 * RecordSink and ingest, the tool is reaggregated, and usage_hourly, usage_q, dirty and recs are
 * read back with SQL. The add helper opens a session at a given start and stores one record per
 * key, and run returns the count reaggregate_tool reports, which the tests treat as rows written.
 * Across the tests, a key held by several sessions counts once, in the session that started first.
 * A session that loses or gains a key is recomputed even when it is not itself dirty. Rows no
 * longer produced fall to zero once, unchanged rows keep their version, and fork dedupe marks the
 * history a child shares with its parent as skipped.
 */
#include "collector/reaggregate.hpp"

#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include "collector/store.hpp"
#include "collector/store_writes.hpp"
#include "support/store_fixture.hpp"

namespace vigil {
namespace {

class Reaggregate : public test::StoreTest {
 protected:
  // Ingests one record per key into `session`, which started at `started`.
  void add(std::string_view tool, const std::string& session, const std::string& started,
           const std::vector<std::string>& keys, std::int64_t input = 10) {
    RecordSink s;
    // A cutoff far before every test timestamp, so no record here falls outside the look-back.
    s.lookback_cutoff = "2000-01-01T00:00:00.000Z";
    // The start given here is what ownership orders by. A record whose session has no row is not
    // counted, as the zero-drop test shows.
    touch_session(s, session, started);
    for (const auto& k : keys) {
      UsageRecord r;
      r.key = k;
      r.session_id = session;
      // Every record shares this 10:20 instant, so all of them land in hour 10:00 and in the 10:15
      // quarter that the usage_q checks query.
      r.ts = "2026-02-01T10:20:00.000Z";
      r.hour = "2026-02-01T10:00:00Z";
      r.model = "m";
      r.route = "api";
      r.tokens.input = input;
      s.usage.push_back(std::move(r));
    }
    // A failed ASSERT in this void helper returns only from the helper, so the calling test goes
    // on with whatever was stored.
    ASSERT_TRUE(ingest(db(), tool, s, std::nullopt));
  }

  std::uint64_t run(std::string_view tool) {
    auto n = reaggregate_tool(db(), tool);
    // gtest evaluates the streamed message only when the check fails, so n.error() is read only
    // when n holds an error.
    EXPECT_TRUE(n) << n.error().message;
    // On failure the caller gets 0 instead of an abort, and the EXPECT above has already marked
    // the test failed.
    return n.value_or(0);
  }
};

TEST_F(Reaggregate, ASharedKeyCountsOnceInTheEarliestSessionAndMovesWithACorrection) {
  add("claude_code", "late", "2026-02-01T09:00:00.000Z", {"k1", "k2"});
  // Only "late" exists, so it owns k1 and k2: one session in one hour gives one written row with 2
  // requests.
  EXPECT_EQ(run("claude_code"), 1u);
  EXPECT_EQ(count("SELECT requests FROM usage_hourly WHERE session_id='late'"), 2);
  EXPECT_EQ(count("SELECT requests FROM usage_q WHERE session_id='late' AND q='2026-02-01T10:15:00Z'"), 2);
  // A successful run clears the dirty marks that ingest set.
  EXPECT_EQ(count("SELECT COUNT(*) FROM dirty"), 0);

  // An earlier session now holds k1: "late" is recomputed with it even though only "early" is dirty.
  add("claude_code", "early", "2026-02-01T08:00:00.000Z", {"k1"});
  // Two rows change: the new row for "early" (k1) and the row for "late", which drops to k2 alone,
  // so 1 request at version 2.
  EXPECT_EQ(run("claude_code"), 2u);
  EXPECT_EQ(count("SELECT requests FROM usage_hourly WHERE session_id='late'"), 1);
  EXPECT_EQ(count("SELECT version FROM usage_hourly WHERE session_id='late'"), 2);
  EXPECT_EQ(count("SELECT requests FROM usage_hourly WHERE session_id='early'"), 1);
  EXPECT_EQ(count("SELECT funding='unknown' FROM usage_hourly WHERE session_id='early'"), 1);

  // Nothing changed: nothing written, versions kept.
  db().exec("INSERT INTO dirty VALUES('claude_code','early'),('claude_code','late')");
  EXPECT_EQ(run("claude_code"), 0u);
  // Both sessions recompute to the same values, so nothing is rewritten and the versions stay at 2
  // for "late" plus 1 for "early".
  EXPECT_EQ(count("SELECT SUM(version) FROM usage_hourly"), 3);
}

// A re-read replaces a session's records; a key that the re-read no longer brings leaves that
// session, and the next session holding the key must count it from then on.
TEST_F(Reaggregate, AKeyThatLeavesItsSessionOnAReReadCountsInTheNextOne) {
  // Each pass uses its own tool name, so the two kinds of re-read never see each other's rows in
  // the shared store.
  for (const bool whole : {true, false}) {
    const std::string tool = whole ? "codex" : "amp";
    add(tool, "early", "2026-02-01T08:00:00.000Z", {"k1", "k2"});
    // Input 100 tells late's k1 apart from early's 10. "early" starts an hour sooner and owns k1,
    // so "late" gets no row at all.
    add(tool, "late", "2026-02-01T09:00:00.000Z", {"k1"}, 100);
    run(tool);
    EXPECT_EQ(count("SELECT COUNT(*) FROM usage_hourly WHERE tool='" + tool + "' AND session_id='late'"), 0);

    RecordSink reread;
    reread.lookback_cutoff = "2000-01-01T00:00:00.000Z";
    (whole ? reread.reset_sessions : reread.replace_recent_sessions).push_back("early");
    ASSERT_TRUE(ingest(db(), tool, reread, std::nullopt));
    add(tool, "early", "2026-02-01T08:00:00.000Z", {"k2"});
    run(tool);
    // COALESCE to -1 tells a missing row apart from a zero sum. The expected 100 is late's k1, now
    // that "early" brings only k2.
    EXPECT_EQ(count("SELECT COALESCE(SUM(input),-1) FROM usage_hourly WHERE tool='" + tool +
                    "' AND session_id='late'"),
              100)
        << tool;
    EXPECT_EQ(count("SELECT COALESCE(SUM(input),-1) FROM usage_hourly WHERE tool='" + tool +
                    "' AND session_id='early'"),
              10)
        << tool;
  }
}

TEST_F(Reaggregate, RowsNoLongerProducedDropToZeroOnce) {
  add("gemini_cli", "s", "2026-02-01T09:00:00.000Z", {"k1"});
  run("gemini_cli");
  // Deleting the session row leaves the record uncounted, so the next run must zero out the row it
  // wrote before.
  db().exec("DELETE FROM sessions");  // records without a session row are not counted
  db().exec("INSERT INTO dirty VALUES('gemini_cli','s')");
  EXPECT_EQ(run("gemini_cli"), 1u);
  // The hourly row stays with zero counts and a bumped version, while its quarter rows are removed
  // outright.
  EXPECT_EQ(count("SELECT requests + input FROM usage_hourly"), 0);
  EXPECT_EQ(count("SELECT version FROM usage_hourly"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM usage_q"), 0);

  db().exec("INSERT INTO dirty VALUES('gemini_cli','s')");
  // The zeroed row recomputes to zero again, so the second run writes nothing and the version
  // stays at 2.
  EXPECT_EQ(run("gemini_cli"), 0u);
  EXPECT_EQ(count("SELECT version FROM usage_hourly"), 2);
}

// Sessions that share no key are counted without probing each key for an earlier holder; every
// other session with the probe. Whichever sessions are dirty, both give what numbering the
// records of every key by their session's start gives.
TEST_F(Reaggregate, OwnershipWithAndWithoutTheProbeMatchesTheNumberingOfEveryKey) {
  // "alone" shares no key. s1 is held by late (09:30), early and tie (both 08:00), and the
  // reference query breaks the 08:00 tie by session id, so "early" holds it.
  add("claude_code", "alone", "2026-02-01T09:00:00.000Z", {"a1", "a2"});
  add("claude_code", "late", "2026-02-01T09:30:00.000Z", {"s1", "l1"}, 20);
  add("claude_code", "early", "2026-02-01T08:00:00.000Z", {"s1", "e1"}, 30);
  add("claude_code", "tie", "2026-02-01T08:00:00.000Z", {"s1", "t1"}, 40);
  add("claude_code", "nokey", "2026-02-01T07:00:00.000Z", {"n1"}, 50);
  add("claude_code", "nokey2", "2026-02-01T06:00:00.000Z", {"n2"}, 60);
  add("claude_code", "skipped", "2026-02-01T05:00:00.000Z", {"a9", "k9"}, 70);
  // Another tool's earlier holder of a1 must not take a1 from "alone": ownership is decided within
  // one tool.
  add("codex", "other_tool", "2026-02-01T01:00:00.000Z", {"a1"}, 80);
  // Records without a key: they share their (absent) key with each other.
  db().exec(
      "INSERT INTO recs(tool,key,session_id,ts,hour,model,tier,route,input,output,cache_read,cw5,cw1h,"
      "reasoning) SELECT tool,NULL,session_id,ts,hour,model,tier,route,input+1,output,cache_read,cw5,cw1h,"
      "reasoning FROM recs WHERE session_id IN ('nokey','nokey2')");
  // A skipped record stays out of every count, and the reference query filters skip=0 to match.
  db().exec("UPDATE recs SET skip=1 WHERE session_id='skipped' AND key='k9'");
  run("claude_code");
  run("codex");

  // Collects the first column of each result row, in the order the query's ORDER BY gives.
  const auto rows = [&](const std::string& sql) {
    std::vector<std::string> out;
    SQLite::Statement q(db(), sql);
    while (q.executeStep()) out.push_back(q.getColumn(0).getString());
    return out;
  };
  // Reference ownership: each key's records are numbered by session start, then session id, and
  // only the first one counts, grouped per session and hour.
  const std::string numbered =
      "WITH own AS (SELECT r.*, ROW_NUMBER() OVER (PARTITION BY r.key ORDER BY s.started_at, r.session_id) "
      "AS rn "
      "FROM recs r JOIN sessions s ON s.tool=r.tool AND s.session_id=r.session_id "
      "WHERE r.tool='claude_code' AND r.skip=0) "
      "SELECT session_id || ' ' || hour || ' ' || COUNT(*) || ' ' || SUM(input) FROM own WHERE rn=1 "
      "GROUP BY session_id, hour ORDER BY 1";
  // requests>0 leaves out rows that were zeroed but kept, which the reference never produces.
  const std::string stored =
      "SELECT session_id || ' ' || hour || ' ' || requests || ' ' || input FROM usage_hourly "
      "WHERE tool='claude_code' AND requests>0 ORDER BY 1";
  const std::string quarters =
      "SELECT session_id || ' ' || requests || ' ' || input FROM usage_q WHERE tool='claude_code' ORDER BY 1";
  const std::string hourly_as_quarters =
      "SELECT session_id || ' ' || requests || ' ' || input FROM usage_hourly "
      "WHERE tool='claude_code' AND requests>0 ORDER BY 1";
  // ASSERT stops here, since the rounds below assume the starting state already matches.
  ASSERT_EQ(rows(stored), rows(numbered));
  EXPECT_EQ(rows(quarters), rows(hourly_as_quarters));  // every record lies in one quarter hour

  // Each round writes to one session (which marks it dirty) and recomputes.
  struct Round {
    std::string session;
    std::string started;
    std::vector<std::string> keys;
  };
  const std::vector<Round> rounds = {
      {"alone", "2026-02-01T09:00:00.000Z", {"a3"}},           // still alone
      {"alone", "2026-02-01T09:00:00.000Z", {"e1"}},           // now shares with an earlier session
      {"earliest", "2026-02-01T04:00:00.000Z", {"s1", "a1"}},  // takes keys from four sessions
      {"nokey", "2026-02-01T07:00:00.000Z", {"n4"}},           // its keyless record stays elsewhere
      {"skipped", "2026-02-01T05:00:00.000Z", {"k10"}},        // its skipped record stays out
  };
  for (const Round& round : rounds) {
    // add calls touch_session with the session's original start, so an existing session keeps its
    // place in the ownership order.
    add("claude_code", round.session, round.started, round.keys, 5);
    run("claude_code");
    EXPECT_EQ(rows(stored), rows(numbered)) << round.session << " " << round.keys.front();
    EXPECT_EQ(rows(quarters), rows(hourly_as_quarters)) << round.session << " " << round.keys.front();
  }
}

TEST_F(Reaggregate, ANullInARecordFailsTheStep) {
  add("amp", "s", "2026-02-01T09:00:00.000Z", {"k1"});
  // A NULL in a record column must make the whole reaggregation return an error rather than a
  // partial result.
  db().exec("UPDATE recs SET model=NULL");
  EXPECT_FALSE(reaggregate_tool(db(), "amp"));
}

// Builds codex sessions whose records carry an ordinal and a fingerprint. The keys are
// session-specific, so only fork dedupe, not key ownership, can drop the shared history.
class CodexForks : public Reaggregate {
 protected:
  void records(const std::string& session, const std::vector<std::string>& fps) {
    RecordSink s;
    s.lookback_cutoff = "2000-01-01T00:00:00.000Z";
    touch_session(s, session, "2026-02-01T09:00:00.000Z");
    for (std::size_t i = 0; i < fps.size(); ++i) {
      UsageRecord r;
      // Keys like "child:0" never match the parent's "parent:0", so each record is its own key.
      r.key = session + ":" + std::to_string(i);
      r.session_id = session;
      r.ts = "2026-02-01T10:00:00.000Z";
      r.hour = "2026-02-01T10:00:00Z";
      r.model = "m";
      r.tokens.input = 1;
      // Ordinals start at 1, matching the first fingerprint returned by fork_fingerprints below.
      r.ordinal = static_cast<std::int64_t>(i) + 1;
      r.fp = fps[i];
      s.usage.push_back(std::move(r));
    }
    ASSERT_TRUE(ingest(db(), "codex", s, std::nullopt));
  }
  void fork(const std::string& child, const std::string& parent) {
    // Sets the fork link directly in the sessions table, since the records carry none.
    db().exec("UPDATE sessions SET parent_session_id='" + parent + "' WHERE session_id='" + child + "'");
  }
  std::int64_t skipped(const std::string& session) {
    // COALESCE makes a session without records report 0 instead of NULL.
    return count("SELECT COALESCE(SUM(skip),0) FROM recs WHERE session_id='" + session + "'");
  }
  void dedupe() {
    auto st = dedupe_codex_forks(db());
    ASSERT_TRUE(st) << st.error().message;
  }
};

TEST_F(CodexForks, SkipTheSharedHistoryAndRecomputeWhenEitherSideChanges) {
  records("parent", {"a", "b", "c", "d"});
  records("child", {"a", "b", "c", "x", "y"});
  fork("child", "parent");
  dedupe();
  // The histories agree on a, b and c, so the child's first three records (ordinals 1 to 3) are
  // skipped and only x and y count.
  EXPECT_EQ(skipped("child"), 3);
  EXPECT_EQ(count("SELECT MAX(ordinal) FROM recs WHERE session_id='child' AND skip=1"), 3);
  run("codex");
  EXPECT_EQ(count("SELECT requests FROM usage_hourly WHERE session_id='child'"), 2);

  // Only the parent is dirty now; the fork is still re-marked and made dirty.
  db().exec("INSERT INTO dirty VALUES('codex','parent')");
  // Changing the parent's first fingerprint leaves no common prefix, so none of the child's
  // records may stay skipped.
  db().exec("UPDATE recs SET fp='z' WHERE session_id='parent' AND ordinal=1");
  dedupe();
  EXPECT_EQ(skipped("child"), 0);
  // The child was not dirty before, and dedupe marks it dirty so its counts get recomputed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM dirty WHERE session_id='child'"), 1);
  EXPECT_EQ(fork_fingerprints(db(), "parent")->front(), (ForkFingerprint{1, "z"}));
}

TEST_F(CodexForks, AnExactCopySoFarIsSkippedUpToTheShorterHistory) {
  records("parent", {"a", "b"});
  records("child", {"a", "b"});
  fork("child", "parent");
  dedupe();
  // When one history is a copy of the other, the skipped prefix runs to the end of the shorter
  // one, here both of child's records.
  EXPECT_EQ(skipped("child"), 2);
  run("codex");
  // The child never had a counted record, so it gets no row at all, not a zeroed one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM usage_hourly WHERE session_id='child'"), 0);
}

}  // namespace
}  // namespace vigil
