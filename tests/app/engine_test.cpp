// The engine core: the collector thread and its jobs, the engine's housekeeping and content
// capture, with a real store and a real collector thread.
#include "app/sync/engine.hpp"

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <nlohmann/json.hpp>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/context/app_config.hpp"
#include "app/sync/collector_jobs.hpp"
#include "app/sync/loop_receive.hpp"
#include "app/sync/run_on_collector.hpp"
#include "app/sync/status_snapshot.hpp"
#include "base/panic.hpp"
#include "collector/insights/tool_totals.hpp"
#include "collector/status.hpp"
#include "collector/store.hpp"
#include "engine_harness.hpp"
#include "support/keyring_read.hpp"

namespace vigil::app {
namespace {

using test::EngineHarness;

// Records the panics reported while it lives.
class PanicRecorder {
 public:
  PanicRecorder() {
    previous_ = take_panic_hook();
    set_panic_hook([this](const PanicInfo& info) {
      std::lock_guard lock(mutex_);
      panics_.push_back(info);
    });
  }
  ~PanicRecorder() { set_panic_hook(previous_); }
  std::vector<PanicInfo> panics() {
    std::lock_guard lock(mutex_);
    return panics_;
  }

 private:
  PanicHook previous_;
  std::mutex mutex_;
  std::vector<PanicInfo> panics_;
};

TEST(CollectorThread, RunsJobsOneAtATimeInTheOrderSent) {
  EngineHarness h;
  auto seen = std::make_shared<std::vector<int>>();  // touched on the collector thread only
  std::vector<std::thread> senders;
  // Two senders interleave; each one's jobs keep their order, and no two jobs overlap.
  for (int s = 0; s < 2; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < 100; ++i)
        h.engine->collector.send([seen, v = s * 1000 + i](Collector&) { seen->push_back(v); });
    });
  }
  for (auto& t : senders) t.join();
  auto done = h.run(run_on_collector(h.engine->collector, [seen](Collector&) { return *seen; }));
  ASSERT_TRUE(done);
  ASSERT_EQ(done->size(), 200u);
  int last[2] = {-1, -1};
  for (int v : *done) {
    EXPECT_GT(v % 1000, last[v / 1000]);
    last[v / 1000] = v % 1000;
  }
}

TEST(CollectorThread, AJobThatPanicsRollsBackLosesItsReplyAndTheNextJobRuns) {
  EngineHarness h;
  PanicRecorder panics;
  auto crashed = h.run(run_on_collector(h.engine->collector, [](Collector& c) -> int {
    c.db().exec("BEGIN");
    c.db().exec("INSERT INTO meta(k, v) VALUES('half-done', '1')");
    panic("the job broke");
  }));
  ASSERT_FALSE(crashed);
  EXPECT_EQ(crashed.error().message, "reading local data crashed (details in vigil.log)");
  ASSERT_EQ(panics.panics().size(), 1u);
  EXPECT_EQ(panics.panics()[0].thread, "collector");
  EXPECT_EQ(panics.panics()[0].payload, "the job broke");

  // The same collector serves the next job, outside the broken job's transaction.
  auto next = h.run(
      run_on_collector(h.engine->collector, [](Collector& c) { return meta_get(c.db(), "half-done"); }));
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(*next, std::nullopt) << "the half-done write was rolled back";
}

// The end of the program: the job that runs hears the stop (a scan ends as at its deadline), the
// queued ones never run, later ones are refused, and the thread has ended when stop returns.
TEST(CollectorThread, AStopEndsTheRunningJobEarlyDropsTheQueueAndWaitsForTheThread) {
  EngineHarness h;
  std::atomic<bool> running{false};
  std::atomic<bool> heard_stop{false};
  std::atomic<bool> queued_ran{false};
  h.engine->collector.send([&](Collector& c) {
    running = true;
    while (!c.stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // stop waits for the job's end
    heard_stop = true;
  });
  h.engine->collector.send([&](Collector&) { queued_ran = true; });
  while (!running) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  h.collector_thread->stop();
  EXPECT_TRUE(heard_stop);
  EXPECT_FALSE(queued_ran);
  EXPECT_FALSE(h.engine->collector.send([](Collector&) {})) << "a job sent after the stop is refused";
  auto lost = h.run(run_on_collector(h.engine->collector, [](Collector&) { return 1; }));
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message, "reading local data crashed (details in vigil.log)");
  h.collector_thread->stop();  // again: nothing left to do
}

TEST(CollectorThread, AnOperationsOwnErrorTravelsInsideItsAnswer) {
  EngineHarness h;
  auto answer = h.run(run_on_collector(h.engine->collector, [](Collector&) -> Result<int> {
    return fail(ErrorKind::store, "no such table: nope");
  }));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), (Error{ErrorKind::store, "no such table: nope"}));
}

TEST(CollectorJobs, ResetClearsSentMarksAndWatchFoldersAnswer) {
  EngineHarness h;
  auto prepared = h.run(run_on_collector(h.engine->collector, [](Collector& c) -> Status {
    c.db().exec("INSERT INTO batches(batch_id, kind, items) VALUES('b1', 'usage', '[]')");
    return {};
  }));
  ASSERT_TRUE(prepared) << prepared.error().message;
  ASSERT_TRUE(h.run(reset_store_job(*h.engine, "tok")));
  auto after = h.run(run_on_collector(h.engine->collector, [](Collector& c) -> Result<std::pair<int, bool>> {
    return std::pair{c.db().execAndGet("SELECT count(*) FROM batches").getInt(),
                     meta_get(c.db(), "installed_at").value().has_value()};
  }));
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(after->first, 0);
  EXPECT_TRUE(after->second);

  auto dirs = h.run(watch_dirs_job(*h.engine));
  ASSERT_TRUE(dirs);
  EXPECT_TRUE(dirs->empty()) << "no assistant folders in this store's roots";
}

TEST(ContentCapture, TheFlagFollowsOnlyABooleanTrueAndThePolicyIsHeldAsSent) {
  const struct {
    const char* policy;
    bool capture;
  } cases[] = {
      {R"({"policy":"optional","enabled":true,"can_change":true})", true},
      {R"({"enabled":false})", false},
      {R"({"enabled":"true"})", false},
      {R"({"policy":"required"})", false},
      {"null", false},
      {"[true]", false},
  };
  for (const auto& c : cases) {
    EngineHarness h(default_settings(), "tok");
    ASSERT_TRUE(h.run(apply_content_capture(*h.engine, Json::parse(c.policy), h.session()))) << c.policy;
    auto flag = h.run(
        run_on_collector(h.engine->collector, [](Collector& col) { return col.config.capture_content; }));
    EXPECT_EQ(flag.value(), c.capture) << c.policy;
    auto held = h.session()->policy();
    ASSERT_NE(held, nullptr) << c.policy;
    EXPECT_EQ(held->dump(), Json::parse(c.policy).dump());
    EXPECT_EQ(h.publications.load(), 1) << c.policy;
  }
}

// A policy that arrives for a sign-in that is over (signed out, or signed in again since) belongs to
// that earlier account: it is neither held nor put into effect on the collector.
TEST(ContentCapture, APolicyForASignInThatIsOverChangesNothing) {
  for (const std::optional<std::string>& now_held :
       {std::optional<std::string>(), std::optional<std::string>("newer")}) {
    EngineHarness h(default_settings(), "tok");
    const auto over = h.session();
    replace_session(*h.engine, now_held ? std::make_shared<SignInSession>(*now_held) : nullptr);
    auto applied = h.run(apply_content_capture(*h.engine, Json{{"enabled", true}}, over));
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message, "You're signed out.");
    EXPECT_EQ(over->policy(), nullptr);
    if (now_held) {
      EXPECT_EQ(h.session()->policy(), nullptr);
    }
    auto flag = h.run(
        run_on_collector(h.engine->collector, [](Collector& col) { return col.config.capture_content; }));
    EXPECT_FALSE(flag.value()) << "capture stays off";
    EXPECT_EQ(h.publications.load(), 0);
  }
}

TEST(Housekeeping, LocalSignOutForgetsTheDeviceAndKeepsTheRest) {
  Settings s = default_settings();
  s.device_id = "dev-1";
  s.account = Account{"a@b.c", std::nullopt, "w", "W"};
  s.consent_given = true;
  record_store_reset(s, std::string("tok"));
  s.last_sync_at = 1'700'000'000'000;
  EngineHarness h(s, "tok");
  ASSERT_TRUE(h.credentials->write(std::string(context::kIdentifier), "dev-1", "tok"));
  const auto session = h.session();
  ASSERT_TRUE(session->hold_policy(Json::parse(R"({"enabled":true})")));
  ASSERT_TRUE(session->hold_service_personal_accounts({"acc"}));
  h.engine->status.with([](SyncStatus& st) {
    st.error = "Can't reach Harborlume.";
    st.next_retry_at = 5;
  });
  bool aborted = false;
  session->set_pass_abort([&] { aborted = true; });
  ASSERT_TRUE(h.run(capture_flag_job(*h.engine, true)));

  local_sign_out(*h.engine);

  EXPECT_TRUE(aborted);
  EXPECT_EQ(h.publications.load(), 1);
  EXPECT_EQ(h.token(), std::nullopt);
  EXPECT_EQ(vigil::test::read_one(*h.credentials, std::string(context::kIdentifier), "dev-1").value(),
            std::nullopt);
  const Settings saved = read_settings(h.dir.path());
  EXPECT_EQ(saved.device_id, std::nullopt);
  EXPECT_EQ(saved.account, std::nullopt);
  EXPECT_FALSE(saved.consent_given);
  EXPECT_EQ(saved.sent_device, "dev-1") << "kept, so the next sign-in of this device needs no reset";
  EXPECT_EQ(saved.last_sync_at, 1'700'000'000'000);
  EXPECT_TRUE(session->ended());
  EXPECT_EQ(session->policy(), nullptr);
  EXPECT_EQ(session->personal_accounts(), std::nullopt);
  h.engine->status.with([](const SyncStatus& st) {
    EXPECT_EQ(st.error, std::nullopt);
    EXPECT_EQ(st.next_retry_at, std::nullopt);
    EXPECT_EQ(st.last_sync_at, 1'700'000'000'000u);
  });
  auto flag =
      h.run(run_on_collector(h.engine->collector, [](Collector& c) { return c.config.capture_content; }));
  EXPECT_EQ(flag.value(), false) << "capture is off from the next job on";
  EXPECT_EQ(signed_in_session(*h.engine).error().message, "You're signed out.");

  // A second sign-out finds nothing more to forget.
  local_sign_out(*h.engine);
  EXPECT_EQ(read_settings(h.dir.path()), saved);
}

// A sign-in's texts may go only while the settings record the store's last reset for its own
// token: a record for another device or token, one that names no token (written by an older
// version), or none, keeps them in the store.
TEST(Housekeeping, TextsGoOnlyWithTheTokenTheStoreWasResetFor) {
  struct Case {
    const char* name;
    std::optional<std::string> sent_device;
    std::optional<std::string> sent_token;
    bool reset_due;
  };
  const Case cases[] = {
      {"reset for this token", "dev-1", token_fingerprint("tok"), false},
      {"reset for another token", "dev-1", token_fingerprint("other"), true},
      {"the token itself, not its fingerprint", "dev-1", "tok", true},
      {"a record that names no token", "dev-1", std::nullopt, true},
      {"reset for another device", "dev-0", token_fingerprint("tok"), true},
      {"no reset", std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s = default_settings();
    s.device_id = "dev-1";
    s.sent_device = c.sent_device;
    s.sent_token_fingerprint = c.sent_token;
    EngineHarness h(s, "tok");
    const auto session = h.session();
    EXPECT_EQ(store_not_reset_for(*h.engine, *session), c.reset_due);
  }
}

// The ended sign-in's pass abort runs once the slot's lock is released: an abort that asks for the
// current sign-in finds the one that took the place, instead of waiting on the lock for ever.
TEST(Housekeeping, AnEndedSignInsAbortMayAskForTheCurrentOne) {
  EngineHarness h(default_settings(), "token-a");
  std::promise<std::shared_ptr<SignInSession>> asked;
  h.session()->set_pass_abort([&asked, engine = h.engine] { asked.set_value(current_session(*engine)); });
  auto next = std::make_shared<SignInSession>("token-b");
  std::thread replacing([engine = h.engine, next] { replace_session(*engine, next); });
  auto answer = asked.get_future();
  if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    replacing.detach();  // stuck on the slot's lock; it holds the engine alive
    FAIL() << "replacing the sign-in waits on itself";
  }
  replacing.join();
  EXPECT_EQ(answer.get(), next);
}

TEST(Housekeeping, RecordProgressTakesTheCollectorsOrderAndZerosForMissingTotals) {
  EngineHarness h;
  CollectorStatus status;
  status.tools.push_back(ToolStatus{Tool::claude_code, true, std::nullopt, "2025-01-01T00:00:00Z",
                                    std::nullopt, 10, 4, 1, 0, 0});
  status.tools.push_back(
      ToolStatus{Tool::codex, false, std::nullopt, std::nullopt, std::nullopt, 0, 0, 0, 0, 0});
  record_progress(*h.engine, status, {ToolTotals{Tool::codex, 2, 300, 5, 900}});
  const auto tools = h.engine->status.with([](const SyncStatus& s) { return s.tools; });
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0], (ToolSyncState{"2025-01-01T00:00:00Z", "claude_code", 0, 0, 0, 0, 4, 10, 1, 10, true}));
  EXPECT_EQ(tools[1], (ToolSyncState{std::nullopt, "codex", 2, 300, 5, 900, 0, 0, 0, 0, false}));
}

TEST(Housekeeping, OnlyChangesWakeTheSyncLoop) {
  EngineHarness h;
  on_watch_event(h.engine->loop, WatchEvent::access);
  on_watch_event(h.engine->loop, WatchEvent::error);
  on_watch_event(h.engine->loop, WatchEvent::change);
  h.engine->loop.send(LoopMessage::sync_now);
  EXPECT_EQ(h.run(receive(*h.loop)), LoopMessage::files_changed);
  EXPECT_EQ(h.run(receive(*h.loop)), LoopMessage::sync_now);
}

// On quitting, the run time (and the sync loop waiting in it) ends before the application drops
// the engine, whose sender then still rings. Under AddressSanitizer this was a use after free.
TEST(LoopChannel, SendersOutliveTheRunTimeAndTheReceiverWaitingInIt) {
  auto io = std::make_unique<asio::io_context>();
  auto [sender, receiver] = make_loop_channel(*io);
  std::optional<LoopSender> kept(std::move(sender));
  bool woke = false;
  asio::co_spawn(
      *io,
      [](LoopReceiver loop, bool& woke) -> asio::awaitable<void> {
        while (co_await receive(loop)) woke = true;
      }(std::move(receiver), woke),
      asio::detached);
  kept->send(LoopMessage::start);
  io->poll();
  ASSERT_TRUE(woke);
  woke = false;
  io.reset();  // the loop's frame, and its receiver, go with the pending wait
  kept->send(LoopMessage::sync_now);
  kept->send(LoopMessage::files_changed);
  kept.reset();
  EXPECT_FALSE(woke);
}

// A timer and a message that complete together: whichever wakes the loop, the message is either
// the answer or still queued for the next wait. Lost, a Start or SyncNow would wait for the next
// deadline, up to ten minutes.
TEST(LoopChannel, AMessageArrivingAsTheTimerExpiresIsNeverLost) {
  using namespace std::chrono_literals;
  asio::io_context io;
  auto [sender, receiver] = make_loop_channel(io);
  asio::steady_timer timer(io);
  constexpr int kRounds = 200;
  int received = 0;
  int timers = 0;
  for (int i = 0; i < kRounds; ++i) {
    timer.expires_at(asio::steady_timer::time_point::max());
    std::optional<LoopWake> woken;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { woken = co_await next_wake(receiver, timer); }, asio::detached);
    io.restart();
    io.poll();  // waiting for both
    // The timer's completion is queued just ahead of the message's, as when another thread of the
    // run time sees the timer expire as the message comes (ending the wait queues it at once).
    timer.cancel();
    sender.send(LoopMessage::sync_now);
    while (!woken) io.run_one();
    (woken->by == LoopWake::By::message ? received : timers) += 1;
  }
  // What is still queued comes before a due timer.
  for (;;) {
    timer.expires_at(asio::steady_timer::time_point::min());
    std::optional<LoopWake> woken;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { woken = co_await next_wake(receiver, timer); }, asio::detached);
    io.restart();
    while (!woken) io.run_one();
    if (woken->by != LoopWake::By::message) break;
    ++received;
  }
  EXPECT_EQ(received, kRounds) << timers << " of " << kRounds << " waits ended by the timer";
}

}  // namespace
}  // namespace vigil::app
