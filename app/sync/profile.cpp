#include "app/sync/profile.hpp"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <utility>

#include "app/api/endpoints.hpp"
#include "app/sync/collector_jobs.hpp"
#include "app/sync/engine.hpp"
#include "app/sync/run_on_collector.hpp"
#include "app/sync/sign_in_gate_wait.hpp"
#include "collector/store.hpp"

namespace vigil::app {
namespace {

// What a refresh answers when the sign-in it was made for has ended meanwhile: it wrote nothing.
std::unexpected<api::ApiError> sign_in_changed() {
  return std::unexpected(api::ApiError{ErrorKind::cancelled, "You're signed out.", 0, {}, {}});
}

}  // namespace

asio::awaitable<api::ApiResult<void>> refresh_profile(Engine& engine,
                                                      std::shared_ptr<SignInSession> session) {
  const api::ApiClient client = client_snapshot(engine);
  auto me = co_await api::fetch_me(client, session->token());
  if (!me) co_return std::unexpected(std::move(me).error());

  bool written = false;
  std::uint32_t previous = 0;
  const std::uint32_t days = me->lookback_days;
  {
    // Under the gate no sign-in commit or gated sign-out moves the sign-in under our feet; an
    // ungated sign-out takes the device id first, under the settings lock checked here.
    auto gate = co_await pass_sign_in_gate(engine.sign_in_gate);
    if (!is_current(engine, *session)) co_return sign_in_changed();
    written = engine.settings.update([&](Settings& s) {
      if (!s.device_id) return false;
      s.account = Account{me->user.email, me->user.name, me->workspace.id, me->workspace.name};
      previous = std::exchange(s.lookback_days, days);
      return true;
    });
  }
  if (!written) co_return sign_in_changed();
  save_settings(engine);

  const bool capture = capture_enabled(me->content_capture);
  const bool reopen = previous != days;
  // The job is built before the co_await: g++ 12 mishandles captures made inside an awaited
  // expression.
  auto apply = [&engine, dir = engine.data_dir, days, reopen, capture, session](Collector& c) -> Status {
    // A sign-out or a newer sign-in since the settings were written has turned capture off: leave
    // it so. Told by the session, not the device id: a newer sign-in may carry the same one.
    const bool current = is_current(engine, *session);
    if (reopen) {
      auto opened = open_collector(dir, days, current && capture);
      if (!opened) return std::unexpected(opened.error());
      // The stop and where git lives carry over to the store read with the new look-back.
      c = successor(c, std::move(*opened));
    } else if (current) {
      c.config.capture_content = capture;
    }
    return {};
  };
  auto applied = co_await run_on_collector(engine.collector, std::move(apply));
  if (!applied) {
    if (reopen && is_current(engine, *session)) {
      // The collector still reads the earlier look-back: so must the settings.
      engine.settings.update([&](Settings& s) {
        if (s.lookback_days == days) s.lookback_days = previous;
      });
      save_settings(engine);
    }
    co_return api::attention("Local data error: " + applied.error().message);
  }
  if (!session->hold_policy(std::move(me->content_capture))) co_return sign_in_changed();
  co_return api::ApiResult<void>{};
}

std::set<std::string> personal_account_refs(const Json& accounts) {
  std::set<std::string> refs;
  if (!accounts.is_array()) return refs;
  for (const Json& record : accounts) {
    if (!record.is_object()) continue;
    const auto ref = record.find("account_ref");
    const auto cls = record.find("class");
    if (ref == record.end() || !ref->is_string()) continue;
    if (cls != record.end() && cls->is_string() && cls->get<std::string>() == "personal") {
      refs.insert(ref->get<std::string>());
    }
  }
  return refs;
}

asio::awaitable<api::ApiResult<void>> refresh_tool_accounts(Engine& engine,
                                                            std::shared_ptr<SignInSession> session) {
  auto accounts = co_await api::fetch_tool_accounts(client_snapshot(engine), session->token());
  if (!accounts) co_return std::unexpected(std::move(accounts).error());
  if (!session->hold_service_personal_accounts(personal_account_refs(*accounts))) co_return sign_in_changed();
  co_return api::ApiResult<void>{};
}

asio::awaitable<void> sign_out_if_current(Engine& engine, std::shared_ptr<SignInSession> session) {
  auto gate = co_await pass_sign_in_gate(engine.sign_in_gate);
  if (current_session(engine) == session) local_sign_out(engine);
}

}  // namespace vigil::app
