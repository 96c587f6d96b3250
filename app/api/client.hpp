#pragma once
// The service client: the two checked base addresses of the service and the one shared HTTP
// client. Copies are cheap and share the HTTP client; a copy taken before a request keeps the
// addresses it was taken with, whatever replaces the original later. A request is prepared from
// the client (method, address, headers, body) and sent through the driver (driver.hpp).
#include <memory>
#include <string>
#include <string_view>

#include "app/api/http_client.hpp"
#include "app/api/server_address.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace vigil::api {

// Whether a token can go into a header line: it holds no control character (a CR or LF would end
// the line and begin headers of the token's choosing).
bool token_fits_header(std::string_view token);

// One prepared request; copyable, so the driver can send it again.
struct Request {
  std::shared_ptr<HttpClient> http;
  HttpRequest message;
  // A token that does not fit a header was given: the request never goes out, and sending it
  // answers as a 401 would (no sign-in can work with that token).
  bool unusable_token = false;

  // Adds "Authorization: Bearer <token>"; a token that does not fit a header is not added and
  // marks the request unusable.
  Request& bearer(std::string_view token);
  // Sets the body to the compact JSON text of `body`, with "Content-Type: application/json".
  Request& json(const Json& body);
  // The same with a body already written as compact JSON text.
  Request& json_text(std::string body);
};

struct ApiClient {
  std::string dashboard_url;  // web endpoint: token exchange, revoke, browser pages
  std::string ingest_url;     // every /v1/desktop/ call, the price list included
  std::shared_ptr<HttpClient> http;

  Request request(std::string method, std::string url) const;
};

// Builds the HTTP client, then checks the dashboard address and then the ingest address (both
// kept in normal form). Fails with libcurl's message when the client cannot be built, else with
// the text of the first address that fails check_server_address.
Result<ApiClient> build_api_client(std::string_view dashboard_url, std::string_view ingest_url,
                                   HttpOptions options = {});
// The same over an HTTP client that already exists (the process's one).
Result<ApiClient> build_api_client(std::string_view dashboard_url, std::string_view ingest_url,
                                   std::shared_ptr<HttpClient> http);

}  // namespace vigil::api
