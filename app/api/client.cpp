/*
 * Builds service requests: it checks that a bearer token fits in a header line before adding it,
 * writes JSON bodies, and assembles an ApiClient from an HTTP client and two addresses passed
 * through check_server_address. A Request starts with no headers and no body, and bearer and json
 * append to it in call order.
 */
#include "app/api/client.hpp"

#include <nlohmann/json.hpp>

#include <utility>

namespace vigil::api {

// Only bytes 0x00-0x1F and 0x7F are refused. Bytes 0x80 and up pass, so a UTF-8 token is kept, and
// an empty token passes.
bool token_fits_header(std::string_view token) {
  for (char c : token) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

Request& Request::bearer(std::string_view token) {
  if (!token_fits_header(token)) {
    unusable_token = true;
    return *this;
  }
  message.headers.push_back("Authorization: Bearer " + std::string(token));
  return *this;
}

Request& Request::json_text(std::string body) {
  message.headers.emplace_back("Content-Type: application/json");
  message.body = std::move(body);
  return *this;
}

// dump(-1) writes no indentation. error_handler_t::replace puts U+FFFD in place of invalid UTF-8
// inside strings instead of throwing, so serialising a body never fails.
Request& Request::json(const Json& body) {
  return json_text(body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Request ApiClient::request(std::string method, std::string url) const {
  return Request{http, HttpRequest{std::move(method), std::move(url), {}, std::nullopt}};
}

Result<ApiClient> build_api_client(std::string_view dashboard_url, std::string_view ingest_url,
                                   HttpOptions options) {
  VIGIL_TRY_ASSIGN(auto http, HttpClient::create(std::move(options)));
  return build_api_client(dashboard_url, ingest_url, std::move(http));
}

Result<ApiClient> build_api_client(std::string_view dashboard_url, std::string_view ingest_url,
                                   std::shared_ptr<HttpClient> http) {
  VIGIL_TRY_ASSIGN(auto dashboard, check_server_address(dashboard_url));
  VIGIL_TRY_ASSIGN(auto ingest, check_server_address(ingest_url));
  return ApiClient{std::move(dashboard), std::move(ingest), std::move(http)};
}

}  // namespace vigil::api
