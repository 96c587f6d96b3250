/*
 * Defines one coroutine per service endpoint. Each prepares a Request against the dashboard or
 * ingest address, adds the token and JSON body where the endpoint takes them, sends it with
 * slow-down retries, and reads the answer. Helpers pick the reading: decode_answer for strict
 * records, member_or_whole for answers that may wrap their payload in a named member, drop_value
 * for ignored bodies, and parse_accepted for content uploads. Only the token exchange reads the
 * raw text.
 */
#include "app/api/endpoints.hpp"

#include "app/api/driver.hpp"

namespace vigil::api {
namespace {

Request to_web(const ApiClient& client, const char* method, const char* path) {
  return client.request(method, join_url(client.dashboard_url, path));
}

Request to_ingest(const ApiClient& client, const char* method, const char* path) {
  return client.request(method, join_url(client.ingest_url, path));
}

constexpr std::string_view kContentCapture = "content_capture";
constexpr std::string_view kAccounts = "accounts";

// Example: {"content_capture":{"mode":"off"}} gives {"mode":"off"}. An answer without that member,
// or one that is not an object, is returned whole, so a null answer stays null.
Json member_or_whole(Json answer, std::string_view name) {
  if (answer.is_object()) {
    if (auto it = answer.find(name); it != answer.end()) return std::move(*it);
  }
  return answer;
}

// A success whose answer is not read.
ApiResult<void> drop_value(ApiResult<Json> result) {
  if (!result) return std::unexpected(std::move(result).error());
  return {};
}

template <class Record>
asio::awaitable<ApiResult<Record>> send_and_decode(Request request) {
  auto answer = co_await send_with_retry(std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer).error());
  co_return decode_answer<Record>(*answer);
}

// Send errors pass through unchanged, and no shape is required of the extracted value.
asio::awaitable<ApiResult<Json>> content_capture_call(Request request) {
  auto answer = co_await send_with_retry(std::move(request));
  if (!answer) co_return answer;
  co_return member_or_whole(*std::move(answer), kContentCapture);
}

asio::awaitable<ApiResult<Accepted>> send_usage(Request request) {
  auto answer = co_await send_with_retry(std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer).error());
  // An answer that is not an object, or lacks "accepted", decodes as null and fails as unreadable.
  // Example: {"accepted":{"sessions":3,"usage_hourly":10,"commits":0,"pr_links":1}}, or
  // "accepted":[3,10,0,1], reads as those four counts.
  const auto it = answer->is_object() ? answer->find("accepted") : answer->end();
  co_return decode_answer<Accepted>(it != answer->end() ? *it : Json(nullptr));
}

asio::awaitable<ApiResult<ContentAnswer>> send_content(Request request) {
  auto answer = co_await send_with_retry(std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer).error());
  co_return parse_accepted(*answer);
}

}  // namespace

asio::awaitable<ApiResult<TokenResponse>> exchange_token(ApiClient client, Json body) {
  // Requests are prepared before any co_await: string literals inside an awaited expression
  // trip g++ 12's coroutine lowering.
  Request request = to_web(client, "POST", "/api/desktop/token").json(body);
  // Read from its text, which says where a parse that fails stops.
  auto answer = co_await send_with_retry_text(std::move(request));
  // Transport and status errors pass on as they are. For a cut body, the empty text parses as no
  // JSON and read_token_answer returns the unreadable-answer error.
  if (!answer) co_return std::unexpected(std::move(answer).error());
  co_return read_token_answer(*answer);
}

asio::awaitable<ApiResult<void>> revoke_token(ApiClient client, std::string token) {
  // The answer body is ignored. A token that does not fit a header makes this a signed_out error
  // without sending anything.
  Request request = to_web(client, "POST", "/api/desktop/revoke").bearer(token);
  co_return drop_value(co_await send_with_retry(std::move(request)));
}

asio::awaitable<ApiResult<Me>> fetch_me(ApiClient client, std::string token) {
  Request request = to_ingest(client, "GET", "/v1/desktop/me").bearer(token);
  co_return co_await send_and_decode<Me>(std::move(request));
}

asio::awaitable<ApiResult<Json>> fetch_tool_accounts(ApiClient client, std::string token) {
  Request request = to_ingest(client, "GET", "/v1/desktop/tool-accounts").bearer(token);
  auto answer = co_await send_with_retry(std::move(request));
  if (!answer) co_return answer;
  co_return member_or_whole(*std::move(answer), kAccounts);
}

asio::awaitable<ApiResult<void>> put_account_class(ApiClient client, std::string token,
                                                   std::string account_ref, std::string account_class) {
  // account_ref comes from the caller and is passed as its own segment, unlike the fixed paths
  // joined with join_url.
  const std::string url = append_segments(client.ingest_url, {"v1", "desktop", "tool-accounts", account_ref});
  Request request = client.request("PUT", url).bearer(token).json(Json{{"class", account_class}});
  co_return drop_value(co_await send_with_retry(std::move(request)));
}

// Both this call and the exemption calls return the content_capture member of the answer, or the
// whole answer when it has none.
asio::awaitable<ApiResult<Json>> put_content_preference(ApiClient client, std::string token, bool enabled) {
  Request request = to_ingest(client, "PUT", "/v1/desktop/content-preference")
                        .bearer(token)
                        .json(Json{{"enabled", enabled}});
  co_return co_await content_capture_call(std::move(request));
}

asio::awaitable<ApiResult<Json>> post_content_exemption(ApiClient client, std::string token,
                                                        std::string reason) {
  Request request =
      to_ingest(client, "POST", "/v1/desktop/content-exemption").bearer(token).json(Json{{"reason", reason}});
  co_return co_await content_capture_call(std::move(request));
}

asio::awaitable<ApiResult<Json>> delete_content_exemption(ApiClient client, std::string token) {
  Request request = to_ingest(client, "DELETE", "/v1/desktop/content-exemption").bearer(token);
  co_return co_await content_capture_call(std::move(request));
}

asio::awaitable<ApiResult<Json>> fetch_prices(ApiClient client) {
  // The price list is the one call sent without a token.
  Request request = to_ingest(client, "GET", "/v1/desktop/prices");
  co_return co_await send_with_retry(std::move(request));
}

asio::awaitable<ApiResult<void>> send_heartbeat(ApiClient client, std::string token, Json payload) {
  Request request = to_ingest(client, "POST", "/v1/desktop/heartbeat").bearer(token).json(payload);
  co_return drop_value(co_await send_with_retry(std::move(request)));
}

asio::awaitable<ApiResult<Accepted>> upload_usage_text(ApiClient client, std::string token,
                                                       std::string body) {
  // The body goes out as the caller's JSON text, without being parsed or serialised again here.
  Request request = to_ingest(client, "POST", "/v1/desktop/ingest").bearer(token).json_text(std::move(body));
  co_return co_await send_usage(std::move(request));
}

asio::awaitable<ApiResult<ContentAnswer>> upload_content_text(ApiClient client, std::string token,
                                                              std::string body) {
  // Whether the answer covers every item sent is left to the caller, through
  // ContentAnswer::accounts_for.
  Request request = to_ingest(client, "POST", "/v1/desktop/content").bearer(token).json_text(std::move(body));
  co_return co_await send_content(std::move(request));
}

}  // namespace vigil::api
