#include "app/sync/collector_jobs.hpp"

#include <nlohmann/json.hpp>

#include "app/sync/engine.hpp"
#include "app/sync/run_on_collector.hpp"
#include "app/sync/sign_in_gate_wait.hpp"
#include "collector/outbox.hpp"
#include "collector/roots.hpp"

namespace vigil::app {

// Each job is named before the co_await: g++ 12 corrupts the heap when a capturing lambda is
// built inside an awaited expression.
asio::awaitable<Status> reset_store_job(Engine& engine, const std::string& token) {
  auto reset = run_on_collector(
      engine.collector, [serves = token_fingerprint(token)](Collector& c) { return reset_store(c, serves); });
  co_return co_await std::move(reset);
}

asio::awaitable<void> retry_store_reset(Engine& engine, std::shared_ptr<SignInSession> session) {
  auto job = [&engine, session, serves = token_fingerprint(session->token())](Collector& c) -> Result<bool> {
    // A newer sign-in has a reset of its own; one after a sign-out has nobody to serve.
    if (!is_current(engine, *session)) return false;
    VIGIL_TRY(reset_store(c, serves));
    return true;
  };
  auto reset = run_on_collector(engine.collector, std::move(job));
  auto done = co_await std::move(reset);
  if (!done || !*done) co_return;
  // Under the gate, as a sign-in's commit records its reset: the device id read is the session's.
  auto gate = co_await pass_sign_in_gate(engine.sign_in_gate);
  if (!is_current(engine, *session)) co_return;
  engine.settings.update([&](Settings& s) { record_store_reset(s, session->token()); });
  save_settings(engine);
}

asio::awaitable<Status> capture_flag_job(Engine& engine, bool capture) {
  auto flag = [capture](Collector& c) -> Status {
    c.config.capture_content = capture;
    return {};
  };
  auto flagged = run_on_collector(engine.collector, std::move(flag));
  co_return co_await std::move(flagged);
}

asio::awaitable<Result<std::vector<std::filesystem::path>>> watch_dirs_job(Engine& engine) {
  auto roots = run_on_collector(engine.collector, [](Collector& c) { return watch_roots(c); });
  co_return co_await std::move(roots);
}

asio::awaitable<Status> apply_content_capture(Engine& engine, Json policy,
                                              std::shared_ptr<SignInSession> session) {
  const bool capture = capture_enabled(policy);
  // Checked on the collector thread: a sign-out ends the session before it sends its own
  // capture-off job, so a policy of the sign-in it ended never turns capture back on after it.
  auto flag = [&engine, capture, session](Collector& c) -> Result<bool> {
    if (!is_current(engine, *session)) return false;
    c.config.capture_content = capture;
    return true;
  };
  auto flagging = run_on_collector(engine.collector, std::move(flag));
  auto flagged = co_await std::move(flagging);
  if (!flagged) co_return std::unexpected(flagged.error());
  if (!*flagged || !session->hold_policy(std::move(policy)))
    co_return fail(ErrorKind::signed_out, "You're signed out.");
  engine.app.publish_state(engine);
  co_return Status{};
}

}  // namespace vigil::app
