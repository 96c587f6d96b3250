/*
 * Runs the account commands the interface sends: logout, listing tool accounts, setting an
 * account's class, and the three content-capture changes. Each command takes the signed-in
 * session, calls the service with a client snapshot and that session's token, and answers a Result
 * holding null or the service's JSON. When the service answers signed_out, the command ends the
 * sign-in through sign_out_if_current, so only the sign-in that made the request is ended. The
 * capture commands share finish_capture_change, which applies the outcome, refreshes the profile
 * and turns known service refusals into messages for the user.
 */
#include "app/sync/account_commands.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "app/api/endpoints.hpp"
#include "app/sync/collector_jobs.hpp"
#include "app/sync/engine.hpp"
#include "app/sync/profile.hpp"
#include "base/whitespace.hpp"
#include "collector/outbox.hpp"

namespace vigil::app {
namespace {

// The answer every command gives when there is no sign-in, or when the service says the token is
// no longer valid.
auto signed_out_answer() {
  return fail(ErrorKind::signed_out, kSignedOutAnswer);
}

// The completion the three content-capture commands share.
// A sign-out, or a sign-out and a new sign-in, while the request was under way: the outcome
// belongs to a sign-in that is over and is dropped.
asio::awaitable<Result<Json>> finish_capture_change(Engine& engine, std::shared_ptr<SignInSession> session,
                                                    api::ApiResult<Json> outcome) {
  // This check runs before anything is applied, so an outcome from an ended sign-in never reaches
  // the engine.
  if (!is_current(engine, *session)) co_return signed_out_answer();
  if (outcome) {
    // A failure to apply returns at once, with no profile refresh and no publication.
    if (auto applied = co_await apply_content_capture(engine, *std::move(outcome), session); !applied) {
      co_return std::unexpected(applied.error());
    }
  }
  // The refresh runs whether the change succeeded or not, so the state shown matches the
  // service's; this is what the "It's been refreshed" messages below rely on.
  auto refreshed = co_await refresh_profile(engine, session);
  if (!refreshed && refreshed.error().kind == ErrorKind::signed_out) {
    co_await sign_out_if_current(engine, session);
  } else {
    engine.app.publish_state(engine);
  }
  // A successful change answers null even when the refresh failed for a reason other than
  // signed_out.
  if (outcome) co_return Json(nullptr);
  const api::ApiError& error = outcome.error();
  // A refusal with this error code is given its own message; any other service error keeps the
  // service's own.
  if (error.kind == ErrorKind::service && error.error_code == "policy_locked") {
    co_return fail(
        ErrorKind::service,
        "Your workspace admin changed the policy, so this setting can't be changed here. It's been "
        "refreshed.");
  }
  // Example: a second exemption request while one is pending gets 409 and this message.
  if (error.kind == ErrorKind::service && error.status == 409) {
    co_return fail(ErrorKind::service, "There is already a request or exemption. It's been refreshed.");
  }
  co_return std::unexpected(error.error());
}

}  // namespace

// Example: "acct_12-x" passes, while "a.b", the empty string and any text longer than
// kMaxAccountRefBytes bytes fail.
bool is_account_ref(std::string_view text) {
  if (text.empty() || text.size() > kMaxAccountRefBytes) return false;
  for (const char c : text) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Spaces are trimmed before the cut, so a reason of only spaces becomes empty and
// request_exemption refuses it.
std::string exemption_reason(std::string_view reason) {
  return first_chars(trim_space(reason), kMaxExemptionReasonChars);
}

asio::awaitable<Json> logout(Engine& engine) {
  Json answer(nullptr);
  auto session = current_session(engine);
  if (session) {
    auto revoked = co_await api::revoke_token(client_snapshot(engine), session->token());
    // A signed_out answer means the token is already unusable, so it is not reported as a missed
    // revoke.
    if (!revoked && revoked.error().kind != ErrorKind::signed_out) answer = kRevokeMissed;
  }
  // Only the sign-in whose token was revoked ends here: one that completed meanwhile stays.
  co_await sign_out_if_current(engine, std::move(session));
  co_return answer;
}

asio::awaitable<Result<Json>> tool_accounts(Engine& engine) {
  auto session = signed_in_session(engine);
  if (!session) co_return signed_out_answer();
  auto accounts = co_await api::fetch_tool_accounts(client_snapshot(engine), (*session)->token());
  if (accounts) co_return *std::move(accounts);
  if (accounts.error().kind == ErrorKind::signed_out) {
    co_await sign_out_if_current(engine, *session);
    co_return signed_out_answer();
  }
  co_return std::unexpected(accounts.error().error());
}

asio::awaitable<Result<Json>> set_account_class(Engine& engine, std::string account_ref,
                                                std::string account_class) {
  // Input is checked before the session, so bad input is reported even while signed out.
  if (account_class != "work" && account_class != "personal")
    co_return fail(ErrorKind::invalid_input, "Unknown class");
  if (!is_account_ref(account_ref)) co_return fail(ErrorKind::invalid_input, "Unknown account");
  auto session = signed_in_session(engine);
  if (!session) co_return signed_out_answer();
  // Taken before account_class is moved into the request.
  const bool personal = account_class == "personal";
  auto sent = co_await api::put_account_class(client_snapshot(engine), (*session)->token(), account_ref,
                                              std::move(account_class));
  // Once the service has taken "personal", the account's texts stay home at once, whatever the
  // refresh below answers; a change to work waits for a refresh that says so.
  if (sent) personal ? (*session)->marked_personal(account_ref) : (*session)->marked_work(account_ref);
  // The refresh runs after a failure too, and its own result never changes the answer.
  [[maybe_unused]] auto refreshed = co_await refresh_tool_accounts(engine, *session);
  if (sent) co_return Json(nullptr);
  const api::ApiError& error = sent.error();
  if (error.kind == ErrorKind::signed_out) {
    co_await sign_out_if_current(engine, *session);
    co_return signed_out_answer();
  }
  // A 403 on this request is reported as an admin's choice of work class.
  if (error.kind == ErrorKind::service && error.status == 403) {
    co_return fail(ErrorKind::service, "Your admin set this account to work, so it can't be changed here.");
  }
  co_return std::unexpected(error.error());
}

asio::awaitable<Result<Json>> set_content_preference(Engine& engine, bool enabled) {
  auto session = signed_in_session(engine);
  if (!session) co_return signed_out_answer();
  auto outcome = co_await api::put_content_preference(client_snapshot(engine), (*session)->token(), enabled);
  co_return co_await finish_capture_change(engine, *session, std::move(outcome));
}

asio::awaitable<Result<Json>> request_exemption(Engine& engine, std::string reason) {
  // The trimmed, shortened reason is what is checked for emptiness and what is sent.
  std::string sent = exemption_reason(reason);
  if (sent.empty()) co_return fail(ErrorKind::invalid_input, "Add a short reason for your admin.");
  auto session = signed_in_session(engine);
  if (!session) co_return signed_out_answer();
  auto outcome =
      co_await api::post_content_exemption(client_snapshot(engine), (*session)->token(), std::move(sent));
  co_return co_await finish_capture_change(engine, *session, std::move(outcome));
}

asio::awaitable<Result<Json>> withdraw_exemption(Engine& engine) {
  auto session = signed_in_session(engine);
  if (!session) co_return signed_out_answer();
  auto outcome = co_await api::delete_content_exemption(client_snapshot(engine), (*session)->token());
  co_return co_await finish_capture_change(engine, *session, std::move(outcome));
}

}  // namespace vigil::app
