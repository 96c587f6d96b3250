// Sync passes and upload rounds of a signed-in engine against the fake HTTPS service: what goes
// out in which order, what is acknowledged in the store, and how failures leave the schedule.
#include "app/sync/sync_pass.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/sync/account_commands.hpp"
#include "app/sync/collector_jobs.hpp"
#include "app/sync/engine.hpp"
#include "app/sync/run_on_collector.hpp"
#include "app/sync/signed_in.hpp"
#include "app/sync/upload_round.hpp"
#include "base/time.hpp"
#include "collector/roots.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"

namespace vigil::app {
namespace {

using nlohmann::ordered_json;
using std::chrono::seconds;
using test::paths_of;
using vigil::test::Reply;

class Pass : public ::testing::Test, public test::SignedIn {
 protected:
  // The policy through the engine, and the service's list of personal accounts (kept unknown
  // when none is given).
  void hold_policy(bool enabled, std::optional<std::set<std::string>> personal = std::set<std::string>{}) {
    ASSERT_TRUE(harness->run(apply_content_capture(engine(), Json{{"enabled", enabled}}, session())));
    if (personal) {
      ASSERT_TRUE(session()->hold_service_personal_accounts(*personal));
    }
  }
  std::shared_ptr<SignInSession> session() { return harness->session(); }
  std::vector<ContentRetryEntry> queue() { return session()->retry_queue(); }
  // `n` entries k0, k1, ... of the tool's session s1, queued at `at`; texts must be allowed.
  void queue_entries(int n, Tool tool, std::uint64_t at) {
    std::vector<ContentRetryEntry> entries;
    for (int i = 0; i < n; ++i) {
      entries.push_back(
          {R"({"item_id":"k)" + std::to_string(i) + R"("})", "s1", "k" + std::to_string(i), tool, at});
    }
    session()->queue_retries(std::move(entries));
  }
  api::ApiResult<RoundReport> round() {
    return harness->run(upload_round(engine(), session(), [this] { return now_ms; }));
  }
  std::vector<ordered_json> bodies(const char* path) {
    std::vector<ordered_json> out;
    for (const auto& r : service.requests_to("POST", path)) out.push_back(ordered_json::parse(r.body));
    return out;
  }
};

TEST_F(Pass, FirstPassAfterSignInRunsEveryStepInOrder) {
  session_row("codex", "s1");
  limits = Json::array({Json{{"tool", "codex"}}});
  const PassResult result = pass(first_schedule());
  ASSERT_TRUE(result.outcome) << result.outcome.error().message;

  EXPECT_EQ(paths_of(service.requests()),
            (std::vector<std::string>{"GET /v1/desktop/me", "GET /v1/desktop/tool-accounts",
                                      "POST /v1/desktop/heartbeat", "POST /v1/desktop/ingest",
                                      "POST /v1/desktop/heartbeat"}));
  const auto beats = bodies("/v1/desktop/heartbeat");
  EXPECT_EQ(beats[0]["event"], "start");
  EXPECT_EQ(beats[0]["catch_up"], ordered_json::parse(R"({"from":null,"files":0})"));
  EXPECT_EQ(beats[0]["limits"], ordered_json::parse(R"([{"tool":"codex"}])"));
  EXPECT_EQ(beats[1]["event"], "interval");
  EXPECT_TRUE(beats[1]["catch_up"].is_null());
  for (const auto& r : service.requests()) EXPECT_EQ(r.header("Authorization"), "Bearer device-token-1");

  EXPECT_FALSE(result.schedule.reason);
  EXPECT_EQ(result.schedule.profile_due, now + seconds(1800));
  EXPECT_EQ(result.schedule.heartbeat_due, now + seconds(900));
  EXPECT_EQ(count("SELECT sent_version FROM sessions"), 1);
  EXPECT_EQ(engine().status.get().last_sync_at, now_ms);
  EXPECT_EQ(engine().settings.snapshot().last_sync_at, static_cast<std::int64_t>(now_ms));
  EXPECT_FALSE(engine().status.get().uploading);
  ASSERT_TRUE(session()->policy());
  EXPECT_EQ(session()->personal_accounts(), std::set<std::string>{});

  // Nothing due and nothing new: the next pass sends nothing at all.
  const auto before = service.requests().size();
  const PassResult second = pass(result.schedule);
  ASSERT_TRUE(second.outcome);
  EXPECT_EQ(service.requests().size(), before);
  EXPECT_EQ(second.schedule, result.schedule);
}

TEST_F(Pass, TheCatchUpNamesTheLastSyncAndTheFilesLeft) {
  engine().settings.update([](Settings& s) { s.last_sync_at = 1999; });
  engine().status.with([](SyncStatus& s) {
    s.tools.resize(2);
    s.tools[0].backfill_done = 3;
    s.tools[0].backfill_total = 10;
    s.tools[1].backfill_done = 9;  // beyond its total: adds nothing
    s.tools[1].backfill_total = 4;
  });
  EXPECT_EQ(catch_up_value(engine()), ordered_json::parse(R"({"from":"1970-01-01T00:00:01Z","files":7})"));
}

TEST_F(Pass, FailuresLeaveTheScheduleAsTheStepsBeforeThemLeftIt) {
  // The reason's heartbeat fails: the reason stays for the next pass.
  service.script("POST", "/v1/desktop/heartbeat", Reply::problem(503));
  PassResult result = pass(first_schedule());
  ASSERT_FALSE(result.outcome);
  EXPECT_EQ(result.outcome.error().kind, ErrorKind::offline);
  EXPECT_EQ(result.schedule.reason, "start");
  EXPECT_EQ(result.schedule.profile_due, now + seconds(1800)) << "the profile step had succeeded";
  EXPECT_TRUE(service.requests_to("POST", "/v1/desktop/ingest").empty());

  // A tool-account failure other than a sign-out does not stop the pass.
  service.script("GET", "/v1/desktop/tool-accounts", Reply::problem(500));
  result = pass(first_schedule());
  ASSERT_TRUE(result.outcome) << result.outcome.error().message;

  // A sign-out there does, with the profile due again.
  service.script("GET", "/v1/desktop/tool-accounts", Reply::unauthorized());
  result = pass(first_schedule());
  ASSERT_FALSE(result.outcome);
  EXPECT_EQ(result.outcome.error().kind, ErrorKind::signed_out);
  EXPECT_EQ(result.schedule.profile_due, now);
}

TEST_F(Pass, PausedOrWithoutConsentNoRoundRunsAndNoSyncTimeIsStored) {
  session_row("codex", "s1");
  engine().settings.update([](Settings& s) { s.paused = true; });
  const PassResult result = pass(first_schedule());
  ASSERT_TRUE(result.outcome);
  EXPECT_EQ(paths_of(service.requests()),
            (std::vector<std::string>{"GET /v1/desktop/me", "GET /v1/desktop/tool-accounts",
                                      "POST /v1/desktop/heartbeat"}))
      << "no interval heartbeat: none was due and no round ran";
  EXPECT_FALSE(engine().status.get().last_sync_at);
  EXPECT_EQ(count("SELECT sent_version FROM sessions"), 0);
}

TEST_F(Pass, FewerRowsAcceptedAreNotAcknowledgedAndGoAgainNextPass) {
  session_row("codex", "s1");
  service.script("POST", "/v1/desktop/ingest",
                 Reply::json(R"({"accepted":{"sessions":0,"usage_hourly":0,"commits":0,"pr_links":0}})"));
  PassResult result = pass(first_schedule());
  ASSERT_FALSE(result.outcome);
  EXPECT_EQ(result.outcome.error().kind, ErrorKind::offline);
  EXPECT_EQ(result.outcome.error().message, "Harborlume accepted fewer rows than were sent. Retrying.");
  EXPECT_FALSE(result.outcome.error().retry_after);
  EXPECT_EQ(count("SELECT sent_version FROM sessions"), 0);
  EXPECT_FALSE(engine().status.get().last_sync_at);

  result = pass(result.schedule);
  ASSERT_TRUE(result.outcome) << result.outcome.error().message;
  const auto sent = bodies("/v1/desktop/ingest");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["sessions"], sent[1]["sessions"]);
  EXPECT_EQ(count("SELECT sent_version FROM sessions"), 1);
}

TEST_F(Pass, RequestErrorsEndTheRoundUnchanged) {
  struct Case {
    Reply reply;
    ErrorKind kind;
    std::string message;
  };
  std::vector<Case> cases = {
      {Reply::refused(413, "too_large"), ErrorKind::service, "A batch was too large for Harborlume."},
      {Reply::malformed(), ErrorKind::service, "Harborlume sent an answer this version can't read."},
      {Reply::json(R"({"accepted":{"sessions":2,"usage_hourly":0,"commits":0,"pr_links":0}})"),
       ErrorKind::offline, "Harborlume accepted fewer rows than were sent. Retrying."},
      {Reply::unauthorized(), ErrorKind::signed_out, "This device was signed out of Harborlume."},
  };
  session_row("codex", "s1");
  for (const Case& c : cases) {
    service.script("POST", "/v1/desktop/ingest", c.reply);
    const auto result = round();
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().kind, c.kind) << c.message;
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(count("SELECT sent_version FROM sessions"), 0) << c.message;
  }
}

TEST_F(Pass, ContentGoesOutOnlyWhileCaptureIsOnAndPersonalAccountsAreKnown) {
  content_item("codex", "i1", "s1");
  // No policy, a policy on without the personal accounts, a policy with capture off: nothing.
  ASSERT_TRUE(round());
  hold_policy(true, std::nullopt);
  ASSERT_TRUE(round());
  hold_policy(false);
  ASSERT_TRUE(round());
  EXPECT_TRUE(service.requests_to("POST", "/v1/desktop/content").empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM content"), 1);

  hold_policy(true);
  ASSERT_TRUE(round());
  const auto sent = bodies("/v1/desktop/content");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["tool"], "codex");
  EXPECT_EQ(sent[0]["items"][0]["item_id"], "i1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM content"), 0);
}

TEST_F(Pass, PersonalAccountsTextsAreAcknowledgedWithoutLeaving) {
  session_row("codex", "mine", "acct-personal");
  session_row("codex", "work", "acct-work");
  content_item("codex", "i1", "mine");
  content_item("codex", "i2", "work");
  hold_policy(true, std::set<std::string>{"acct-personal"});
  ASSERT_TRUE(round());
  const auto sent = bodies("/v1/desktop/content");
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0]["items"].size(), 1u);
  EXPECT_EQ(sent[0]["items"][0]["item_id"], "i2");
  EXPECT_EQ(count("SELECT COUNT(*) FROM content"), 0);
}

// The service gets session ids cut to 200 characters and cleaned of bytes that are not UTF-8, but
// a personal account's sessions are matched by the id as stored: folder names as ids (Cline,
// Copilot) can be that long or that odd.
TEST_F(Pass, PersonalAccountsTextsStayHomeWhateverTheirSessionIds) {
  const std::string long_id(250, 'c');
  const std::string odd_id = "folder-\xFF\xFE";
  const std::string work_id = long_id + "-work";  // the same first 200 characters
  session_row("cline", long_id, "acct-personal");
  session_row("cline", odd_id, "acct-personal");
  session_row("cline", work_id, "acct-work");
  content_item("cline", "i1", long_id);
  content_item("cline", "i2", odd_id);
  content_item("cline", "i3", work_id);
  hold_policy(true, std::set<std::string>{"acct-personal"});
  service.script("POST", "/v1/desktop/content", Reply::json(R"({"accepted":0,"retry_item_ids":["i3"]})"));
  const auto first = round();
  auto sent = bodies("/v1/desktop/content");
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0]["items"].size(), 1u) << sent[0]["items"].dump();
  EXPECT_EQ(sent[0]["items"][0]["item_id"], "i3");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(count("SELECT COUNT(*) FROM content"), 0);
  ASSERT_EQ(queue().size(), 1u);

  // The work account is marked personal before the retry goes: its text stays home too.
  ASSERT_TRUE(session()->hold_service_personal_accounts({"acct-personal", "acct-work"}));
  session_row("cline", "next");  // new usage of the tool, after which its retries go
  ASSERT_TRUE(round());
  EXPECT_EQ(bodies("/v1/desktop/content").size(), 1u);
  EXPECT_TRUE(queue().empty());
}

// The user marks an account personal: once the service has taken the change, that account's texts
// stay home from the next upload on, also when the refresh of the list that follows fails, and
// also in a round already under way. Marked work again, the service's list decides.
TEST_F(Pass, AnAccountMarkedPersonalIsWithheldAtOnceWhateverTheRefreshAnswers) {
  session_row("codex", "mine", "acct-mine");
  session_row("claude_code", "mine-too", "acct-mine");
  content_item("codex", "i1", "mine");
  content_item("claude_code", "i2", "mine-too");
  hold_policy(true);
  service.set_default("GET", "/v1/desktop/tool-accounts", Reply::problem(503));
  service.script("PUT", "/v1/desktop/tool-accounts/acct-mine", Reply::empty(204));
  ASSERT_EQ(harness->run(set_account_class(engine(), "acct-mine", "personal")), Json(nullptr));
  ASSERT_TRUE(round());
  EXPECT_TRUE(service.requests_to("POST", "/v1/desktop/content").empty()) << "the account's texts left";
  EXPECT_EQ(count("SELECT COUNT(*) FROM content"), 0) << "settled without leaving";

  // Marked while a round is under way: the round's next tool keeps its text home.
  ASSERT_TRUE(harness->run(set_account_class(engine(), "acct-mine", "work")));
  service.set_default("GET", "/v1/desktop/tool-accounts", Reply::json(R"({"accounts":[]})"));
  ASSERT_TRUE(harness->run(refresh_tool_accounts(engine(), session())));
  content_item("claude_code", "i3", "other");
  content_item("codex", "i4", "mine");
  service.script("POST", "/v1/desktop/content", Reply::json(R"({"accepted":1})").on_arrival([this] {
    service.set_default("GET", "/v1/desktop/tool-accounts", Reply::problem(503));
    session()->marked_personal("acct-mine");
  }));
  ASSERT_TRUE(round());
  const auto sent = bodies("/v1/desktop/content");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["items"][0]["item_id"], "i3");
}

// Capture turned off while a round runs: nothing more goes out, neither the next tool's texts nor
// the next chunk of retries.
TEST_F(Pass, TurningCaptureOffStopsTheTextsOfARoundUnderWay) {
  const auto capture_off = [this] { session()->hold_policy(Json{{"enabled", false}}); };
  content_item("claude_code", "i1", "s1");
  content_item("codex", "i2", "s2");
  hold_policy(true);
  service.script("POST", "/v1/desktop/content", Reply::json(R"({"accepted":1})").on_arrival(capture_off));
  ASSERT_TRUE(round());
  EXPECT_EQ(bodies("/v1/desktop/content").size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM content WHERE tool='codex'"), 1) << "kept in the store";

  hold_policy(true);
  queue_entries(450, Tool::codex, now_ms);
  session_row("codex", "s3");  // new usage of the tool, after which its retries go
  service.script("POST", "/v1/desktop/content", Reply::json(R"({"accepted":200})").on_arrival(capture_off));
  ASSERT_TRUE(round());
  EXPECT_EQ(bodies("/v1/desktop/content").size(), 2u) << "one chunk of 200, then nothing";
  EXPECT_TRUE(queue().empty());
}

// Capture turned off while a retry chunk is under way empties the queue for good: the entries the
// flush took out before, whether unsent, failed or asked for again, never come back, also when
// capture is on again by the time the chunk's answer arrives.
TEST_F(Pass, EntriesTakenOutBeforeCaptureWasTurnedOffNeverComeBack) {
  struct Case {
    const char* what;
    bool on_again;
    bool chunk_fails;
  };
  const Case cases[] = {
      {"off", false, false},
      {"off, and the chunk fails", false, true},
      {"off and on again", true, false},
      {"off and on again, and the chunk fails", true, true},
  };
  std::string retry_ids;
  for (int i = 0; i < 100; ++i) retry_ids += (i ? ",\"k" : "\"k") + std::to_string(i) + "\"";
  const Reply answered = Reply::json(R"({"accepted":100,"retry_item_ids":[)" + retry_ids + "]}");
  int usage = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hold_policy(true);
    queue_entries(450, Tool::codex, now_ms);
    session_row("codex", "u" + std::to_string(++usage));  // new usage, after which the retries go
    const auto before = bodies("/v1/desktop/content").size();
    Reply reply = c.chunk_fails ? Reply::problem(503) : answered;
    service.script("POST", "/v1/desktop/content", reply.on_arrival([this, on_again = c.on_again] {
      session()->hold_policy(Json{{"enabled", false}});
      if (on_again) session()->hold_policy(Json{{"enabled", true}});
    }));
    EXPECT_EQ(static_cast<bool>(round()), !c.chunk_fails);
    EXPECT_EQ(bodies("/v1/desktop/content").size(), before + 1) << "only the chunk under way went out";
    EXPECT_TRUE(queue().empty()) << queue().size() << " entries came back";
  }
}

// A sign-out while a retry upload is under way: the failed upload does not put its entries back
// after the sign-out emptied the queue, so no later sign-in sends them with its own token.
TEST_F(Pass, ASignOutDuringARetryUploadLeavesTheQueueEmpty) {
  hold_policy(true);
  queue_entries(3, Tool::codex, now_ms);
  const auto signed_in = session();
  session_row("codex", "s1");
  service.script("POST", "/v1/desktop/content",
                 Reply::problem(503).on_arrival([this] { local_sign_out(engine()); }));
  EXPECT_FALSE(harness->run(upload_round(engine(), signed_in, [this] { return now_ms; })));
  EXPECT_EQ(service.requests_to("POST", "/v1/desktop/content").size(), 1u);
  EXPECT_TRUE(signed_in->retry_queue().empty());
}

// The personal-account filter cannot read every account of the tool: none of the tool's texts go
// out in that round, and the retries it took out of the queue go back into it.
TEST_F(Pass, AnAccountFilterThatFailsKeepsTheTextsHome) {
  session_row("codex", "mine", "acct-personal");
  session_row("codex", "work", "acct-work");
  auto d = db();
  d.exec("UPDATE sessions SET sent_version = version");
  d.exec("INSERT INTO accounts(tool, account_ref, acct_tool) VALUES('codex', 'acct-work', 'codex')");
  content_item("codex", "i1", "mine");
  hold_policy(true, std::set<std::string>{"acct-personal"});
  const ContentRetryEntry queued{R"({"item_id":"i0"})", "mine", "i0", Tool::codex, now_ms};
  session()->queue_retries({queued});
  auto damaged = harness->run(run_on_collector(engine().collector, [](Collector& c) -> Status {
    vigil::test::damage_account_ref(c.db(), "mine");
    return {};
  }));
  ASSERT_TRUE(damaged);

  // The tool's new account row is its usage, after which its retries go.
  auto result = round();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("Local data error: ")) << result.error().message;
  EXPECT_TRUE(service.requests_to("POST", "/v1/desktop/content").empty());
  EXPECT_EQ(queue(), std::vector<ContentRetryEntry>{queued});

  // No new usage: the pending batch is next, and it waits too.
  result = round();
  ASSERT_FALSE(result);
  EXPECT_TRUE(service.requests_to("POST", "/v1/desktop/content").empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM content"), 1);
}

TEST_F(Pass, RetryIdsAreQueuedAndSentAgainAfterTheToolsNextUsage) {
  for (const char* id : {"i1", "i2", "i3", "i4", "i5"}) content_item("codex", id, "s1");
  hold_policy(true);
  service.script("POST", "/v1/desktop/content",
                 Reply::json(R"({"accepted":3,"not_captured":1,"retry_item_ids":["i4","nobody"]})"));
  ASSERT_FALSE(round()) << "3 + 1 + 2 ids do not account for 5 items";
  EXPECT_EQ(count("SELECT COUNT(*) FROM content"), 5);
  EXPECT_TRUE(queue().empty());

  service.script("POST", "/v1/desktop/content",
                 Reply::json(R"({"accepted":3,"not_captured":1,"retry_item_ids":["i4"]})"));
  ASSERT_TRUE(round());
  EXPECT_EQ(count("SELECT COUNT(*) FROM content"), 0);
  auto queued = queue();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].item_id, "i4");
  EXPECT_EQ(queued[0].queued_at, now_ms);

  // No new usage of the tool: the entry waits.
  ASSERT_TRUE(round());
  EXPECT_EQ(bodies("/v1/desktop/content").size(), 2u);

  // After the tool's next usage batch it goes again, exactly as first sent.
  session_row("codex", "s1");
  now_ms += 1000;
  ASSERT_TRUE(round());
  const auto sent = bodies("/v1/desktop/content");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2], ordered_json::parse(R"({"schema":1,"tool":"codex","items":[)" + queued[0].item + "]}"));
  for (const auto& item : sent[1]["items"]) {
    if (item["item_id"] == "i4") {
      EXPECT_EQ(sent[2]["items"][0], item);
    }
  }
  EXPECT_TRUE(queue().empty());
}

TEST_F(Pass, RetryEntriesExpireOrFollowTheAccountFilterAndFailedChunksGoBack) {
  hold_policy(true, std::set<std::string>{"acct-personal"});
  session_row("codex", "now-personal", "acct-personal");
  session()->queue_retries({
      {R"({"item_id":"old"})", "s1", "old", Tool::codex, now_ms - kRetryLifetimeMs},
      {R"({"item_id":"withheld"})", "now-personal", "withheld", Tool::codex, now_ms},
      {R"({"item_id":"other"})", "s1", "other", Tool::claude_code, now_ms},
  });
  queue_entries(450, Tool::codex, now_ms - 5);
  service.script("POST", "/v1/desktop/content", Reply::json(R"({"accepted":200,"not_captured":0})"));
  service.script("POST", "/v1/desktop/content", Reply::problem(503));
  const auto result = round();  // the session row is the codex usage that triggers the flush
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::offline);

  const auto sent = bodies("/v1/desktop/content");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["items"].size(), 200u);
  EXPECT_EQ(sent[0]["items"][0]["item_id"], "k0");
  EXPECT_EQ(sent[1]["items"].size(), 200u);
  const auto queued = queue();
  ASSERT_EQ(queued.size(), 251u) << "the other tool's entry, the failed chunk and the unsent rest";
  EXPECT_EQ(queued[0].item_id, "other");
  EXPECT_EQ(queued[1].item_id, "k200");
  EXPECT_EQ(queued[1].queued_at, now_ms - 5);
  EXPECT_EQ(queued[250].item_id, "k449");
}

// The wall clock set back after entries were queued makes them look queued in the future: they are
// as young as can be and go out, rather than the whole queue being dropped as expired.
TEST_F(Pass, RetryEntriesOutliveAClockSetBackAndExpireAfterTheirLifetime) {
  struct Case {
    const char* what;
    std::int64_t clock_moved_ms;
    bool sent;
  };
  const Case cases[] = {
      {"set back a millisecond", -1, true},
      {"set back a week", -7 * 86'400'000LL, true},
      {"a millisecond short of its lifetime", 86'399'999, true},
      {"at its lifetime", 86'400'000, false},
  };
  hold_policy(true);
  const std::uint64_t queued = now_ms;
  int usage = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    now_ms = queued;
    queue_entries(1, Tool::codex, queued);
    const auto before = bodies("/v1/desktop/content").size();
    now_ms = static_cast<std::uint64_t>(static_cast<std::int64_t>(queued) + c.clock_moved_ms);
    session_row("codex", "u" + std::to_string(++usage));  // new usage, after which the retries go
    ASSERT_TRUE(round());
    EXPECT_EQ(bodies("/v1/desktop/content").size(), before + (c.sent ? 1 : 0));
    EXPECT_TRUE(queue().empty());
  }
}

TEST_F(Pass, TurningCaptureOffOrSigningOutEmptiesTheRetryQueue) {
  const ContentRetryEntry entry{"{}", "s", "i", Tool::codex, now_ms};
  hold_policy(true);
  session()->queue_retries({entry});
  hold_policy(true);
  EXPECT_EQ(queue().size(), 1u);
  hold_policy(false);
  EXPECT_TRUE(queue().empty());
  session()->queue_retries({entry});
  EXPECT_TRUE(queue().empty()) << "nothing is queued while capture is off";

  hold_policy(true);
  session()->queue_retries({entry});
  const auto signed_in = session();
  local_sign_out(engine());
  EXPECT_TRUE(signed_in->retry_queue().empty());
  signed_in->queue_retries({entry});
  EXPECT_TRUE(signed_in->retry_queue().empty()) << "an ended sign-in queues nothing";
}

TEST_F(Pass, TheQueueKeepsTheNewestTwoThousand) {
  content_item("codex", "i1", "s1");
  hold_policy(true);
  std::vector<ContentRetryEntry> many;
  for (int i = 0; i < 2149; ++i)
    many.push_back({"{}", "s", "q" + std::to_string(i), Tool::claude_code, now_ms});
  session()->queue_retries(std::move(many));
  service.script("POST", "/v1/desktop/content", Reply::json(R"({"accepted":0,"retry_item_ids":["i1"]})"));
  ASSERT_TRUE(round());
  const auto queued = queue();
  ASSERT_EQ(queued.size(), 2000u);
  EXPECT_EQ(queued.front().item_id, "q150");
  EXPECT_EQ(queued.back().item_id, "i1");
}

TEST_F(Pass, RoundsPauseByTheScanTimeAndStopWhenNothingMoves) {
  EXPECT_EQ(round_pause(0, false), std::chrono::milliseconds(250));
  EXPECT_EQ(round_pause(300, false), std::chrono::milliseconds(300));
  EXPECT_EQ(round_pause(250, true), std::chrono::milliseconds(1000));
}

}  // namespace
}  // namespace vigil::app

namespace vigil::app {
namespace {

// A sign-in that ends (here: a newer one takes its place) while its pass runs: from then on the
// pass sends nothing with its token, no "interval" heartbeat either, stores no time of a sync, and
// ends as "sign-in over" rather than a success, wherever the end fell.
TEST(PassSignIn, APassWhoseSignInEndsSendsAndStoresNothingMore) {
  struct Case {
    const char* what;
    const char* method;
    const char* path;  // the request during which the sign-in ends
    const char* answer;
    bool pending;          // a session of the tool waits to be uploaded
    bool retry_queued;     // and a text the service asked for again
    std::size_t requests;  // all the pass sent, the one during which it ended included
  };
  const Case cases[] = {
      {"while the tool accounts are fetched", "GET", "/v1/desktop/tool-accounts", R"({"accounts":[]})", true,
       false, 2},
      {"while the start heartbeat goes, nothing pending", "POST", "/v1/desktop/heartbeat", "{}", false, false,
       3},
      {"while a usage batch goes", "POST", "/v1/desktop/ingest",
       R"({"accepted":{"sessions":1,"usage_hourly":0,"commits":0,"pr_links":0}})", true, false, 4},
      {"while queued texts go again", "POST", "/v1/desktop/content", R"({"accepted":1})", true, true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::SignedIn s;
    auto signed_in = current_session(s.engine());
    if (c.pending) s.session_row("codex", "s1");
    s.service.set_default("GET", "/v1/desktop/me",
                          Reply::json(R"({"user":{"email":"a@b"},"workspace":{"id":"w","name":"W"},)"
                                      R"("content_capture":{"enabled":true},"lookback_days":90})"));
    if (c.retry_queued) {
      ASSERT_TRUE(signed_in->hold_policy(Json{{"enabled", true}}));
      ASSERT_TRUE(signed_in->hold_service_personal_accounts({}));
      signed_in->queue_retries({{R"({"item_id":"k"})", "s1", "k", Tool::codex, s.now_ms}});
    }
    s.service.script(c.method, c.path, Reply::json(c.answer).on_arrival([&s] {
      test::sign_in_as(s.engine(), "device-token-2");
    }));
    const auto result = s.harness->run(sync_pass(s.engine(), signed_in, s.first_schedule(), s.services()));
    ASSERT_FALSE(result.outcome);
    EXPECT_EQ(result.outcome.error().kind, ErrorKind::cancelled);
    const auto sent = paths_of(s.service.requests());
    EXPECT_EQ(sent.size(), c.requests) << testing::PrintToString(sent);
    EXPECT_FALSE(s.engine().status.get().last_sync_at);
    EXPECT_FALSE(s.engine().settings.snapshot().last_sync_at);
  }
}

// A history file that never completes (its compression is damaged) leaves the import incomplete
// for ever: the rounds stop once a round moves nothing, instead of running thousands of them.
TEST(PassRounds, StopWhenARoundMovesNothing) {
  vigil::test::TempDir home;
  const auto folder = home.path() / ".codex/sessions/2025/03/01";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "rollout-2025-03-01T10-00-00-0195a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl.zst")
      << "this is no zstd frame";
  test::SignedIn s(tool_homes(home.path(), std::nullopt, std::nullopt));
  const PassResult result = s.pass(s.first_schedule());
  ASSERT_TRUE(result.outcome) << result.outcome.error().message;
  const auto status = s.engine().status.get();
  const auto codex = std::find_if(status.tools.begin(), status.tools.end(),
                                  [](const ToolSyncState& t) { return t.tool == "codex"; });
  ASSERT_NE(codex, status.tools.end());
  EXPECT_LT(codex->backfill_done, codex->backfill_total) << "the file stays unread";
  EXPECT_EQ(s.pauses.size(), 1u) << "one pause after the first round, none after the second";
  EXPECT_TRUE(status.last_sync_at);
}

// A scan that cannot store what it read (here the store refuses every write) fails each pass the
// same way: the log gets one line of it, and another only after a scan succeeded.
TEST(PassRounds, AnImportThatCannotBeStoredIsLoggedOnce) {
  vigil::test::TempDir home;
  const auto transcript = home.path() / ".claude/projects/p/s1.jsonl";
  std::filesystem::create_directories(transcript.parent_path());
  const auto add_reply = [&](int n) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const auto at = format_time(now.count() - 3'600'000 + n).value();
    nlohmann::json usage = {{"input_tokens", 5}, {"output_tokens", 7}};
    nlohmann::json message = {{"id", "m" + std::to_string(n)}, {"model", "claude-test"}, {"usage", usage}};
    message["content"] = nlohmann::json::array();
    nlohmann::json record = {{"type", "assistant"},
                             {"uuid", "u" + std::to_string(n)},
                             {"timestamp", at},
                             {"requestId", "r" + std::to_string(n)}};
    record["message"] = message;
    std::ofstream(transcript, std::ios::app) << record.dump() << "\n";
  };
  test::SignedIn s(tool_homes(home.path(), std::nullopt, std::nullopt));
  const auto refuse_writes = [&](bool refuse) {
    auto set = s.harness->run(run_on_collector(s.engine().collector, [refuse](Collector& c) -> Status {
      c.db().exec(refuse ? "PRAGMA query_only = ON" : "PRAGMA query_only = OFF");
      return {};
    }));
    ASSERT_TRUE(set);
  };
  const auto log_lines = [&] {
    std::lock_guard lock(s.harness->log_mutex);
    return s.harness->log;
  };

  add_reply(1);
  refuse_writes(true);
  for (int pass = 0; pass < 3; ++pass) {
    const PassResult failed = s.pass(s.first_schedule());
    ASSERT_FALSE(failed.outcome);
    EXPECT_TRUE(failed.outcome.error().message.starts_with("Local data error: "));
  }
  ASSERT_EQ(log_lines().size(), 1u);
  EXPECT_TRUE(log_lines()[0].starts_with("the import of new records failed: ")) << log_lines()[0];

  refuse_writes(false);
  ASSERT_TRUE(s.pass(s.first_schedule()).outcome);
  add_reply(2);
  refuse_writes(true);
  ASSERT_FALSE(s.pass(s.first_schedule()).outcome);
  EXPECT_EQ(log_lines().size(), 2u) << "a failure after a good scan is logged again";
}

}  // namespace
}  // namespace vigil::app
