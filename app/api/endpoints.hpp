#pragma once
// Every call the program makes to the service, one function each. "web" calls go to the client's
// dashboard address, the others to its ingest address; each address is the base joined with the
// endpoint path (join_url), except the account-class change, which appends the account reference
// as a path segment. Calls that take a token send it as a bearer token. Every call goes through
// send_with_retry: a 2xx answer is success, every other outcome its ApiError (driver.hpp), so
// callers branch on the error's kind, and on its status and error_code for a refusal (403 with
// "locked_by_admin" or "policy_locked", 409).
//
// Coroutines: the client and every argument are taken by value, so a call never refers to its
// caller's objects while it waits.
#include <asio/awaitable.hpp>
#include <string>

#include "app/api/answers.hpp"
#include "app/api/api_error.hpp"
#include "app/api/client.hpp"
#include "base/json.hpp"

namespace vigil::api {

// --- web ---
// POST /api/desktop/token, no token; `body` is the code exchange and device description. The
// answer is read by read_token_answer.
asio::awaitable<ApiResult<TokenResponse>> exchange_token(ApiClient client, Json body);
// POST /api/desktop/revoke, no body; the answer is not read.
asio::awaitable<ApiResult<void>> revoke_token(ApiClient client, std::string token);

// --- ingest ---
// GET /v1/desktop/me.
asio::awaitable<ApiResult<Me>> fetch_me(ApiClient client, std::string token);
// GET /v1/desktop/tool-accounts: the answer's member "accounts" when it is an object that has
// one, else the whole answer.
asio::awaitable<ApiResult<Json>> fetch_tool_accounts(ApiClient client, std::string token);
// PUT /v1/desktop/tool-accounts/<account_ref> with {"class": account_class}; the answer is not read.
asio::awaitable<ApiResult<void>> put_account_class(ApiClient client, std::string token,
                                                   std::string account_ref, std::string account_class);
// PUT /v1/desktop/content-preference with {"enabled": enabled}. This and the two exemption calls
// answer the member "content_capture" when the answer is an object that has one, else the whole
// answer.
asio::awaitable<ApiResult<Json>> put_content_preference(ApiClient client, std::string token, bool enabled);
// POST /v1/desktop/content-exemption with {"reason": reason}.
asio::awaitable<ApiResult<Json>> post_content_exemption(ApiClient client, std::string token,
                                                        std::string reason);
// DELETE /v1/desktop/content-exemption, no body.
asio::awaitable<ApiResult<Json>> delete_content_exemption(ApiClient client, std::string token);
// GET /v1/desktop/prices, no token: the price-list document as sent.
asio::awaitable<ApiResult<Json>> fetch_prices(ApiClient client);
// POST /v1/desktop/heartbeat with the payload; the answer is not read.
asio::awaitable<ApiResult<void>> send_heartbeat(ApiClient client, std::string token, Json payload);
// The two uploads take their bodies already written as compact JSON text, by the one writer of
// each body (collector/outbox_json.hpp).
// POST /v1/desktop/ingest with one usage batch: the answer's member "accepted" (null when the
// answer is no object or lacks it, which does not decode).
asio::awaitable<ApiResult<Accepted>> upload_usage_text(ApiClient client, std::string token, std::string body);
// POST /v1/desktop/content with schema, tool and items: the answer read by parse_accepted.
asio::awaitable<ApiResult<ContentAnswer>> upload_content_text(ApiClient client, std::string token,
                                                              std::string body);

}  // namespace vigil::api
