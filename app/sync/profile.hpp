#pragma once
// Keeping the signed-in profile current, for the sync pass and the content-capture commands.
// Includes Asio: for the .cpp files of tasks only.
//
// Each refresh is made for the sign-in session its caller holds, and writes nothing once that
// session is no longer this device's sign-in (signed out, or signed in again meanwhile): a refresh
// that began before a sign-out never brings the account back.
#include <asio/awaitable.hpp>
#include <memory>
#include <set>
#include <string>

#include "app/api/api_error.hpp"
#include "base/json.hpp"

namespace vigil::app {

struct Engine;
class SignInSession;

// GET /v1/desktop/me, then, in this order: the account and look-back in the settings (saved
// after every profile read); the collector's capture switch, reopening the collector when the
// look-back changed; the content-capture policy in the session. Publishes nothing. Errors: the
// request's own (signed_out on a 401, nothing changed), "Harborlume sent an answer this version
// can't read.", or "Local data error: <text>" when the collector work failed (the settings were
// saved; a failed reopen puts the earlier look-back back, so settings.json never claims a
// look-back the collector does not use).
asio::awaitable<api::ApiResult<void>> refresh_profile(Engine& engine, std::shared_ptr<SignInSession> session);

// The account references of the elements of `accounts` that are objects with the class text
// "personal" and a text `account_ref`; empty for anything but an array.
std::set<std::string> personal_account_refs(const Json& accounts);

// GET /v1/desktop/tool-accounts, then the session's list of personal accounts from the service:
// the account_ref texts of the records whose class is "personal" (an answer that is no list gives
// an empty set). On an error the list stays as it was. Writes nothing to the store.
asio::awaitable<api::ApiResult<void>> refresh_tool_accounts(Engine& engine,
                                                            std::shared_ptr<SignInSession> session);

// The local sign-out of `session` (null: of a device with no sign-in held), through the sign-in
// gate so that it never lands in the middle of a sign-in's commit, and only when it is still this
// device's sign-in: a late 401 for an earlier sign-in, or a sign-out asked for an earlier one,
// never signs out a newer one.
asio::awaitable<void> sign_out_if_current(Engine& engine, std::shared_ptr<SignInSession> session);

}  // namespace vigil::app
