#include "app/sync/sync_loop.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <exception>
#include <variant>

#include "app/sync/collector_jobs.hpp"
#include "app/sync/engine.hpp"
#include "app/sync/loop_receive.hpp"
#include "app/sync/loop_state.hpp"
#include "app/sync/profile.hpp"
#include "app/sync/run_on_collector.hpp"
#include "app/sync/status_snapshot.hpp"
#include "base/local_time.hpp"
#include "base/panic.hpp"
#include "collector/insights/tool_totals.hpp"
#include "platform/file_watcher.hpp"
#include "platform/power.hpp"

// GCC 12 inlines Asio's frame allocation in these coroutines and then takes the frame's own
// operator delete for a mismatch with the global operator new inside it (GCC bug 109224, a false
// positive: Asio pairs them itself).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace vigil::app {
namespace {

using namespace asio::experimental::awaitable_operators;

bool on_battery() {
  return platform::power_source() == platform::PowerSource::battery;
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// The watcher on every folder the watch-folder job names that can be watched; none when it
// cannot be started. It lives as long as the loop.
asio::awaitable<std::unique_ptr<platform::FileWatcher>> start_watcher(Engine& engine) {
  auto dirs = co_await watch_dirs_job(engine);
  auto watcher = platform::FileWatcher::start([loop = engine.loop](platform::WatchNotice notice) {
    on_watch_event(loop, notice == platform::WatchNotice::change ? WatchEvent::change : WatchEvent::error);
  });
  if (!watcher) co_return nullptr;
  if (dirs) {
    for (const auto& dir : *dirs) [[maybe_unused]] auto watched = (*watcher)->watch_recursive(dir);
  }
  co_return std::move(*watcher);
}

// The pass as a task of its own: never throws, so that racing it against the abort never waits
// for an abort that does not come.
asio::awaitable<PassEnd> guarded_pass(Engine& engine, std::shared_ptr<SignInSession> session,
                                      PassSchedule schedule, const PassServices& services,
                                      std::shared_ptr<std::atomic<bool>> aborted) {
  try {
    auto pass = sync_pass(engine, std::move(session), std::move(schedule), services);
    PassResult result = co_await std::move(pass);
    co_return PassEnd{PassEnd::How::finished, std::move(result.outcome), std::move(result.schedule), {}};
  } catch (...) {
    if (aborted->load()) co_return PassEnd{PassEnd::How::aborted, {}, {}, {}};
    const PanicInfo info = describe_panic(std::current_exception());
    report_panic(info);
    co_return PassEnd{PassEnd::How::panicked, {}, {}, panic_message(info.payload)};
  }
}

// The pass for `session`, aborted as soon as that sign-in ends (also when it ended before the pass
// began).
asio::awaitable<PassEnd> run_pass(Engine& engine, const std::shared_ptr<SignInSession>& session,
                                  const PassSchedule& schedule, const PassServices& services) {
  auto executor = co_await asio::this_coro::executor;
  auto abort_bell = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
  auto aborted = std::make_shared<std::atomic<bool>>(false);
  session->set_pass_abort([executor, abort_bell, aborted] {
    aborted->store(true);
    asio::post(executor, [abort_bell] { abort_bell->cancel(); });
  });
  auto pass = guarded_pass(engine, session, schedule, services, aborted);
  auto bell = abort_bell->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  auto ended = co_await (std::move(pass) || std::move(bell));
  if (ended.index() == 1 || aborted->load()) co_return PassEnd{PassEnd::How::aborted, {}, {}, {}};
  co_return std::get<0>(std::move(ended));
}

// The sign-out of a 401 is not here: it waits its turn behind a sign-in's commit (sync_loop).
void apply_verdict(Engine& engine, const PassVerdict& verdict) {
  switch (verdict.action) {
    case PassVerdict::Action::publish:
    case PassVerdict::Action::sign_out:
      break;
    case PassVerdict::Action::clear_error:
      engine.status.with([](SyncStatus& s) {
        s.error.reset();
        s.next_retry_at.reset();
      });
      break;
    case PassVerdict::Action::show_error:
      engine.status.with([&](SyncStatus& s) {
        s.error = verdict.error;
        s.needs_attention = verdict.attention;
        s.next_retry_at = verdict.next_retry_at;
      });
      break;
  }
  engine.app.publish_state(engine);
}

}  // namespace

PassServices system_pass_services() {
  PassServices services;
  services.now = [] { return std::chrono::steady_clock::now(); };
  services.now_ms = [] { return now_ms(); };
  services.on_battery = on_battery;
  services.pause = sleep_for;
  return services;
}

asio::awaitable<void> sync_loop(std::shared_ptr<Engine> engine_ref, LoopReceiver receiver,
                                LoopServices services) {
  Engine& engine = *engine_ref;
  const PassServices& clocks = services.pass;

  auto totals_job =
      run_on_collector(engine.collector, [](Collector& c) { return local_totals(c, LocalZone::current()); });
  auto totals = co_await std::move(totals_job);
  if (totals) {
    record_progress(engine, totals->status, totals->totals);
    engine.app.publish_state(engine);
  }
  std::unique_ptr<platform::FileWatcher> watcher;
  if (services.watch_folders) watcher = co_await start_watcher(engine);

  LoopState state(clocks.now(), clocks.now_ms());
  Instant next_tick = clocks.now();  // the first tick is due at once
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    LoopStep step = LoopStep::pass;
    if (!state.run_now()) {
      const Instant wake = std::min(state.wake_time(), next_tick);
      timer.expires_at(wake);
      const LoopWake woken = co_await next_wake(receiver, timer);
      const Instant now = clocks.now();
      if (woken.by == LoopWake::By::message) {
        step = state.on_message(woken.message, now);
      } else if (woken.by == LoopWake::By::called_off) {
        step = state.on_message(std::nullopt, now);
      } else if (now >= next_tick) {
        next_tick += kTickInterval;  // missed ticks come one per iteration until caught up
        step = state.on_tick(clocks.now_ms());
      } else if (now >= state.wake_time()) {
        step = state.on_deadline();
      } else {
        step = LoopStep::wait;
      }
    }
    if (step == LoopStep::end) co_return;
    if (step == LoopStep::wait) continue;
    if (step == LoopStep::publish) {
      engine.app.publish_state(engine);
      continue;
    }

    auto session = current_session(engine);
    if (!session) {
      state.skip_signed_out(clocks.now());
      continue;
    }
    const bool offline_error =
        engine.status.with([](const SyncStatus& s) { return s.error.has_value() && !s.needs_attention; });
    const PassSchedule schedule = state.begin_pass(offline_error);
    auto pass = run_pass(engine, session, schedule, clocks);
    PassEnd end = co_await std::move(pass);
    engine.status.with([](SyncStatus& s) { s.uploading = false; });
    const bool battery = end.how == PassEnd::How::finished && end.outcome && clocks.on_battery();
    const PassVerdict verdict = state.end_pass(std::move(end), clocks.now(), clocks.now_ms(), battery);
    if (verdict.action == PassVerdict::Action::sign_out) {
      // A 401 for a token that has been replaced since says nothing about the newer sign-in; the
      // sign-out publishes.
      auto sign_out = sign_out_if_current(engine, session);
      co_await std::move(sign_out);
    } else {
      apply_verdict(engine, verdict);
    }
  }
}

}  // namespace vigil::app
