#pragma once
// A fake of the Harborlume service for tests: a real HTTPS server on 127.0.0.1 (a free port),
// with a certificate authority and server certificate made fresh for each instance, serving every
// endpoint the program calls. Each endpoint gives its usual answer unless a test scripts others;
// every request is logged (method, path, headers, body) for the test to read.
//
//   FakeService service;
//   service.script("GET", "/v1/desktop/me", Reply::slow_down("5"));   // first call: 429
//   auto client = api::build_api_client(service.url(), service.url(),
//                                       {.test_roots_pem = service.ca_pem()});
//   ... service.requests_to("GET", "/v1/desktop/me").size() ...
//
// The certificate names 127.0.0.1 and "localhost", so `url_as("localhost")` reaches the same
// service under another host name (the redirect tests). Authenticated endpoints answer 401 to a
// request without a bearer token, as the service does.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vigil::test {

// The code that the fake's sign-in page (GET /desktop/authorize) hands back to the redirect
// address, with the state it was given.
inline constexpr std::string_view kAuthorizationCode = "auth-code-1";

struct Reply {
  enum class Mode {
    normal,
    hang,      // says nothing until the service stops (or release_hangs)
    cut_body,  // sends the status, the headers and half the body, then says nothing more
    unsized,   // sends the body in chunks without a Content-Length
  };

  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  Mode mode = Mode::normal;
  // Runs on the service's thread once the request has arrived, before anything is answered; it
  // may wait (the client waits with it), which lets a test act while a request is under way.
  std::function<void()> arrival;

  static Reply json(std::string body, int status = 200);
  static Reply empty(int status = 204);
  static Reply slow_down(std::string retry_after);           // 429 with this Retry-After value
  static Reply slow_down();                                  // 429 without Retry-After
  static Reply problem(int status = 503);                    // a server error with a JSON body
  static Reply unauthorized();                               // 401
  static Reply refused(int status, std::string error_code);  // {"error": error_code}
  static Reply malformed();                                  // 200 whose body is not JSON
  static Reply hang();
  static Reply cut_body(std::string body);
  static Reply file(std::string bytes);     // 200, application/octet-stream, with its length
  static Reply unsized(std::string bytes);  // the same in chunks, its length never announced
  static Reply redirect(std::string location, int status = 302);

  Reply& with_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  Reply& on_arrival(std::function<void()> action) {
    arrival = std::move(action);
    return *this;
  }
};

struct LoggedRequest {
  std::string method;
  std::string path;
  std::string host;  // the Host header
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (names compare without case), or none.
  std::optional<std::string> header(std::string_view name) const;
};

class FakeService {
 public:
  FakeService();  // throws std::runtime_error when it cannot start
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::string url() const;                          // "https://127.0.0.1:<port>"
  std::string url_as(std::string_view host) const;  // "https://<host>:<port>"
  int port() const;
  const std::string& ca_pem() const;  // the root that signed the server's certificate

  // Answers for METHOD PATH, one per request, in order; then the usual answer again.
  void script(std::string method, std::string path, Reply reply);
  // The answer for every request of METHOD PATH once its scripted ones are used.
  void set_default(std::string method, std::string path, Reply reply);

  std::vector<LoggedRequest> requests() const;
  std::vector<LoggedRequest> requests_to(std::string_view method, std::string_view path) const;

  // A listener of its own, under the same certificate, that reads each request's head and
  // answers it with exactly `bytes`, then closes the connection or, with `then_silent`, keeps it
  // open without a word until the hangs are released. For answers no HTTP server writes, such as
  // an informational answer with nothing after it. Answers its address.
  std::string raw_peer(std::string bytes, bool then_silent);

  // Lets hanging answers end, and every later one at once (the destructor does this too).
  void release_hangs();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vigil::test
