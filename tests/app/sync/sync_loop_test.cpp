// The sync loop's driver with a signed-in engine against the fake service: the first pass at
// start, failures shown with their retry time, a sign-out while a pass runs, and a 401 that
// belongs to a token replaced since.
#include "app/sync/sync_loop.hpp"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <functional>

#include "app/sync/engine.hpp"
#include "app/sync/signed_in.hpp"

namespace vigil::app {
namespace {

using vigil::test::Reply;

// Waits, turning the run time, until `done` holds; fails the test after 20 s.
asio::awaitable<bool> until(std::function<bool()> done) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "condition never held";
      co_return false;
    }
    timer.expires_after(std::chrono::milliseconds(5));
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return true;
}

class Loop : public ::testing::Test, public test::SignedIn {
 protected:
  LoopServices loop_services() {
    LoopServices s{services(), false};
    s.pass.now = [] { return std::chrono::steady_clock::now(); };
    return s;
  }

  // Runs `scenario` while the loop runs, then stops the loop.
  void with_loop(LoopServices services, std::function<asio::awaitable<void>()> scenario) {
    harness->run([&]() -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      asio::cancellation_signal stop;
      bool ended = false;
      asio::co_spawn(ex, sync_loop(harness->engine, std::move(*harness->loop), std::move(services)),
                     asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr) { ended = true; }));
      co_await scenario();
      stop.emit(asio::cancellation_type::terminal);
      co_await until([&] { return ended; });
    }());
  }

  std::size_t sent(const char* method, const char* path) { return service.requests_to(method, path).size(); }
};

TEST_F(Loop, TheFirstPassRunsAtOnceAndAFailureShowsItsRetryTime) {
  service.set_default("POST", "/v1/desktop/heartbeat", Reply::problem(503));
  with_loop(loop_services(), [&]() -> asio::awaitable<void> {
    co_await until([&] { return engine().status.get().error.has_value(); });
    const SyncStatus status = engine().status.get();
    EXPECT_EQ(status.error, "Harborlume had a problem (503).");
    EXPECT_FALSE(status.needs_attention);
    EXPECT_EQ(status.next_retry_at, now_ms + 30'000);
    EXPECT_FALSE(status.uploading);
    EXPECT_EQ(sent("GET", "/v1/desktop/me"), 1u);

    // A sync-now runs at once despite the pending retry, and with the reason kept.
    service.set_default("POST", "/v1/desktop/heartbeat", Reply::empty());
    engine().loop.send(LoopMessage::sync_now);
    co_await until([&] { return !engine().status.get().error; });
    const auto beats = service.requests_to("POST", "/v1/desktop/heartbeat");
    EXPECT_EQ(Json::parse(beats.at(1).body)["event"], "start");
    EXPECT_FALSE(engine().status.get().next_retry_at);
  });
}

TEST_F(Loop, SigningOutDuringAPassAbortsIt) {
  session_row("codex", "s1");
  service.script("POST", "/v1/desktop/ingest", Reply::hang());
  with_loop(loop_services(), [&]() -> asio::awaitable<void> {
    co_await until([&] { return sent("POST", "/v1/desktop/ingest") == 1; });
    EXPECT_TRUE(engine().status.get().uploading);
    const int published = harness->publications.load();
    local_sign_out(engine());
    co_await until(
        [&] { return !engine().status.get().uploading && harness->publications.load() > published + 1; });
    service.release_hangs();
    EXPECT_FALSE(test::token_of(engine()));
    EXPECT_FALSE(engine().status.get().error);
    EXPECT_EQ(count("SELECT sent_version FROM sessions"), 0);
    EXPECT_EQ(sent("POST", "/v1/desktop/heartbeat"), 1u) << "the pass went no further";
  });
}

TEST_F(Loop, ASignOutAnswerForAReplacedTokenLeavesTheNewSignInAlone) {
  auto services = loop_services();
  int calls = 0;
  services.pass.refresh_profile =
      [&calls](Engine& e, std::shared_ptr<SignInSession> session) -> asio::awaitable<api::ApiResult<void>> {
    ++calls;
    if (session->token() == test::kToken) {
      test::sign_in_as(e, "newer-token");  // a sign-in completed while the pass ran
      co_return api::signed_out();
    }
    co_return api::ApiResult<void>{};
  };
  with_loop(std::move(services), [&]() -> asio::awaitable<void> {
    // The next pass runs at once with the newer token, whose sign-in is still there.
    co_await until([&] { return sent("POST", "/v1/desktop/heartbeat") == 2; });
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(test::token_of(engine()), "newer-token");
    EXPECT_EQ(engine().settings.snapshot().device_id, "device-1");
  });
}

TEST_F(Loop, ASignOutAnswerForTheCurrentTokenSignsOut) {
  service.set_default("GET", "/v1/desktop/me", Reply::unauthorized());
  with_loop(loop_services(), [&]() -> asio::awaitable<void> {
    co_await until([&] { return !test::token_of(engine()); });
    EXPECT_FALSE(engine().settings.snapshot().device_id);
    EXPECT_FALSE(engine().settings.snapshot().consent_given);
  });
}

}  // namespace
}  // namespace vigil::app
