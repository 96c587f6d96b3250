#include "support/fake_service.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vigil::test {
namespace {

using Json = nlohmann::ordered_json;

// --- certificates --------------------------------------------------------------------------

struct KeyFree {
  // Deleters that let `Key` and `Cert` free their OpenSSL objects when the owning pointer goes.
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Every OpenSSL and socket set-up step goes through this, so a failure throws from the constructor
// instead of leaving a half-built server.
void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("fake service: ") + what);
}

// The issuer goes into the context so extensions such as the authority key identifier ("keyid")
// can be taken from the signing certificate; a self-signed certificate is its own issuer here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  require(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "certificate extension");
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `common_name`, signed by `issuer_key` (itself when no issuer).
Cert make_cert(EVP_PKEY* key, const char* common_name, long serial, X509* issuer, EVP_PKEY* issuer_key,
               const std::vector<std::pair<int, const char*>>& extensions) {
  Cert cert(X509_new());
  require(cert != nullptr, "X509_new");
  // X.509 versions count from zero, so 2 means v3, the version that carries extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago until two days ahead, so a slightly skewed clock never finds it not yet
  // valid and it outlasts any test run.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                             -1, -1, 0);
  // With no issuer the certificate signs itself, and its issuer name is copied from the signer's
  // subject either way.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  for (const auto& [nid, value] : extensions) add_extension(cert.get(), signer, nid, value);
  require(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

// The PEM text is copied out of the memory BIO before the BIO is freed.
std::string pem_of(X509* cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  require(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "PEM_write_bio_X509");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// --- the service's usual answers --------------------------------------------------------

constexpr const char* kUser = R"({"email":"ada@example.com","name":"Ada Lovelace"})";
constexpr const char* kWorkspace = R"({"id":"ws-1","name":"Analytical Engines"})";

// The length of the array member `name`, as decimal text; "0" when the body is not an object (an
// unparsable body included), lacks the member, or holds something else there. For example
// {"sessions":[{},{}]} gives "2".
std::string member_count(const Json& body, const char* name) {
  const auto it = body.is_object() ? body.find(name) : body.end();
  return std::to_string(it != body.end() && it->is_array() ? it->size() : 0);
}

// `substr` clamps to the string's length, so a string shorter than the prefix simply compares
// unequal.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Three routes need no token (token exchange, sign-in page, prices); any route not in `known` gets
// 404 before the token is looked at; the rest give 401 without a bearer token.
Reply usual_answer(const std::string& method, const std::string& path, const httplib::Request& req) {
  const std::string auth = req.get_header_value("Authorization");
  // "Bearer " is 7 characters, so at least one character of token must follow it.
  const bool has_token = starts_with(auth, "Bearer ") && auth.size() > 7;
  if (method == "POST" && path == "/api/desktop/token") {
    return Reply::json(std::string(R"({"token":"device-token-1","device_id":"device-1","user":)") + kUser +
                       R"(,"workspace":)" + kWorkspace + R"(,"ingest_url":null})");
  }
  // The sign-in page: the user is taken to have agreed, and the browser is sent back to the
  // program's loopback address with a code and the state it came with.
  if (method == "GET" && path == "/desktop/authorize") {
    return Reply::redirect(req.get_param_value("redirect_uri") + "?code=" + std::string(kAuthorizationCode) +
                           "&state=" + req.get_param_value("state"));
  }
  if (method == "GET" && path == "/v1/desktop/prices") {
    return Reply::json(
        R"({"schema":1,"prices":[{"provider":"anthropic","model_id":"claude-fake-1","input":1.5,"output":7.5,)"
        R"("cache_read":0.15,"cache_write":1.875}],"aliases":[{"provider":"anthropic","model_raw":"fake-1",)"
        R"("model_id":"claude-fake-1"}]})");
  }
  const bool known = (method == "POST" && path == "/api/desktop/revoke") ||
                     (method == "GET" && path == "/v1/desktop/me") ||
                     (method == "GET" && path == "/v1/desktop/tool-accounts") ||
                     (method == "PUT" && starts_with(path, "/v1/desktop/tool-accounts/")) ||
                     (method == "PUT" && path == "/v1/desktop/content-preference") ||
                     ((method == "POST" || method == "DELETE") && path == "/v1/desktop/content-exemption") ||
                     (method == "POST" && path == "/v1/desktop/heartbeat") ||
                     (method == "POST" && path == "/v1/desktop/ingest") ||
                     (method == "POST" && path == "/v1/desktop/content");
  if (!known) return Reply::refused(404, "not_found");
  if (!has_token) return Reply::unauthorized();

  // Parsing without exceptions turns a malformed body into a discarded value, which the
  // `is_object` checks below treat as empty.
  const Json body = Json::parse(req.body, nullptr, false);
  if (path == "/v1/desktop/me") {
    return Reply::json(std::string(R"({"user":)") + kUser + R"(,"workspace":)" + kWorkspace +
                       R"(,"content_capture":{"enabled":false},"lookback_days":90})");
  }
  if (path == "/v1/desktop/tool-accounts") return Reply::json(R"({"accounts":[]})");
  if (path == "/v1/desktop/content-preference") {
    // Echoes the request's `enabled`; a missing member or a body that is not an object reads as
    // false.
    const bool on = body.is_object() && body.value("enabled", false);
    return Reply::json(std::string(R"({"content_capture":{"enabled":)") + (on ? "true" : "false") + "}}");
  }
  if (path == "/v1/desktop/content-exemption") {
    return Reply::json(method == "POST" ? R"({"content_capture":{"enabled":false,"exemption":"pending"}})"
                                        : R"({"content_capture":{"enabled":false,"exemption":null}})");
  }
  if (path == "/v1/desktop/ingest") {
    return Reply::json(R"({"accepted":{"sessions":)" + member_count(body, "sessions") +
                       R"(,"usage_hourly":)" + member_count(body, "usage_hourly") + R"(,"commits":)" +
                       member_count(body, "commits") + R"(,"pr_links":)" + member_count(body, "pr_links") +
                       "}}");
  }
  if (path == "/v1/desktop/content") {
    return Reply::json(R"({"accepted":)" + member_count(body, "items") +
                       R"(,"not_captured":0,"retry_item_ids":[]})");
  }
  // Known routes with nothing to report get a body-less reply with `empty`'s default status.
  return Reply::empty();  // revoke, heartbeat, account class
}

}  // namespace

// --- replies ---------------------------------------------------------------------------------

Reply Reply::json(std::string body, int status) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}
Reply Reply::empty(int status) {
  Reply r;
  r.status = status;
  return r;
}
// The 429 answer with a Retry-After header carrying the given text as is.
Reply Reply::slow_down(std::string retry_after) {
  return slow_down().with_header("Retry-After", std::move(retry_after));
}
Reply Reply::slow_down() {
  return json(R"({"error":"rate_limited"})", 429);
}
Reply Reply::problem(int status) {
  return json(R"({"error":"internal"})", status);
}
Reply Reply::unauthorized() {
  return json(R"({"error":"unauthorized"})", 401);
}
Reply Reply::refused(int status, std::string error_code) {
  return json(Json{{"error", error_code}}.dump(), status);
}
Reply Reply::malformed() {
  // A truncated JSON body sent with `json`'s default status, so the client sees what looks like a
  // success whose body cannot be parsed.
  Reply r = json("{\"accepted\": 3,");
  return r;
}
// Only the mode is set: `handle` blocks in `hold` and answers 503 once hangs are released.
Reply Reply::hang() {
  Reply r;
  r.mode = Mode::hang;
  return r;
}
// The headers announce the whole body, but only its first half is sent before the connection
// stalls.
Reply Reply::cut_body(std::string body) {
  Reply r = json(std::move(body));
  r.mode = Mode::cut_body;
  return r;
}
Reply Reply::file(std::string bytes) {
  Reply r = json(std::move(bytes));
  r.content_type = "application/octet-stream";
  return r;
}
// Sent in chunks with no Content-Length, so the client learns the size only at the end.
Reply Reply::unsized(std::string bytes) {
  Reply r = file(std::move(bytes));
  r.mode = Mode::unsized;
  return r;
}
Reply Reply::redirect(std::string location, int status) {
  return empty(status).with_header("Location", std::move(location));
}

// Header names match regardless of case; the two-range `std::equal` also requires equal lengths.
// The first match wins when a name repeats.
std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  const auto same = [&](const std::string& other) {
    return std::equal(other.begin(), other.end(), name.begin(), name.end(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
  };
  for (const auto& [key, value] : headers) {
    if (same(key)) return value;
  }
  return std::nullopt;
}

// --- the server ------------------------------------------------------------------------------

namespace {

// A listener that answers every connection with fixed bytes, whatever was asked (raw_peer).
class RawPeer {
 public:
  // The address is value-initialized, so port 0 lets the kernel choose; `getsockname` reads the
  // chosen port back. The pipe only serves to stop the thread.
  RawPeer(X509* cert, EVP_PKEY* key, std::string bytes, bool then_silent, std::function<void()> hold)
      : bytes_(std::move(bytes)), then_silent_(then_silent), hold_(std::move(hold)) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    require(
        ctx_ != nullptr && SSL_CTX_use_certificate(ctx_, cert) == 1 && SSL_CTX_use_PrivateKey(ctx_, key) == 1,
        "raw peer TLS set-up");
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    require(listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                ::listen(listener_, 8) == 0 &&
                ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) == 0,
            "raw peer listener");
    port_ = ntohs(addr.sin_port);
    require(::pipe2(stop_, O_CLOEXEC) == 0, "raw peer pipe");
    thread_ = std::thread([this] { serve(); });
  }
  // A byte on the pipe wakes the thread's poll; joining before closing means the thread never
  // polls a closed descriptor.
  ~RawPeer() {
    [[maybe_unused]] auto n = ::write(stop_[1], "x", 1);
    thread_.join();
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
    SSL_CTX_free(ctx_);
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  int port() const { return port_; }

 private:
  // Connections are handled one at a time on this single thread; a readable stop pipe ends the
  // loop even while connections wait to be accepted.
  void serve() {
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) return;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        // The request's head, then the fixed answer.
        std::string head;
        char buf[4096];
        // Reads until the end of the head, 64 KiB, or a failed read; any request body is ignored.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
          const int got = SSL_read(ssl, buf, sizeof buf);
          if (got <= 0) break;
          head.append(buf, static_cast<std::size_t>(got));
        }
        SSL_write(ssl, bytes_.data(), static_cast<int>(bytes_.size()));
        // Keeps the connection open after the answer until hangs are released (or 120 seconds
        // pass), so the client never sees the response end.
        if (then_silent_) hold_();
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ::close(fd);
    }
  }

  std::string bytes_;
  bool then_silent_;
  std::function<void()> hold_;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace

struct FakeService::Impl {
  std::string ca_pem;
  Key server_key;
  Cert leaf;
  std::vector<std::unique_ptr<RawPeer>> raw_peers;
  std::unique_ptr<httplib::SSLServer> server;
  int port = 0;
  std::thread thread;

  // Guards `scripted`, `defaults`, `log`, `released` and `raw_peers`, which test threads and
  // handler threads share.
  mutable std::mutex mutex;
  // Per-route queues, one reply taken per request; they win over `defaults`, which answer without
  // being consumed.
  std::map<std::string, std::deque<Reply>> scripted;
  std::map<std::string, Reply> defaults;
  std::vector<LoggedRequest> log;
  // Once set it stays set, so every later hang returns at once.
  bool released = false;
  std::condition_variable release;

  // For example "POST /v1/desktop/ingest".
  static std::string key_of(const std::string& method, const std::string& path) {
    return method + " " + path;
  }

  // Waits until the hangs are released; never longer than any client would wait.
  void hold() {
    std::unique_lock lock(mutex);
    // The predicate guards against spurious wake-ups; the time limit ends a hold nobody releases.
    release.wait_for(lock, std::chrono::seconds(120), [&] { return released; });
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    // A request is logged before its reply is chosen, including ones that then hang.
    LoggedRequest logged{req.method, req.path, req.get_header_value("Host"), {}, req.body};
    for (const auto& [name, value] : req.headers) logged.headers.emplace_back(name, value);
    Reply reply;
    {
      std::lock_guard lock(mutex);
      log.push_back(logged);
      const auto key = key_of(req.method, req.path);
      // An emptied queue falls through to the default and then to the usual answer.
      if (auto it = scripted.find(key); it != scripted.end() && !it->second.empty()) {
        reply = std::move(it->second.front());
        it->second.pop_front();
      } else if (auto d = defaults.find(key); d != defaults.end()) {
        reply = d->second;
      } else {
        reply = usual_answer(req.method, req.path, req);
      }
    }
    // Called outside the lock, so the callback may script replies or read the log without
    // deadlocking.
    if (reply.arrival) reply.arrival();
    if (reply.mode == Reply::Mode::hang) {
      hold();
      res.status = 503;
      return;
    }
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (reply.mode == Reply::Mode::cut_body) {
      // For example a 10-byte body is announced as 10 bytes, 5 are written, then the provider
      // holds and returns false to abort the response.
      const std::string half = reply.body.substr(0, reply.body.size() / 2);
      res.set_content_provider(reply.body.size(), reply.content_type,
                               [this, half](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 sink.write(half.data(), half.size());
                                 hold();
                                 return false;
                               });
      return;
    }
    if (reply.mode == Reply::Mode::unsized) {
      res.set_chunked_content_provider(
          reply.content_type, [body = reply.body](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= body.size()) {
              sink.done();
              return true;
            }
            // Pieces are a quarter of the body, at least one byte: a 10-byte body goes out as five
            // 2-byte pieces, then `done` at offset 10.
            const std::size_t piece =
                std::min<std::size_t>(body.size() - offset, std::max<std::size_t>(body.size() / 4, 1));
            return sink.write(body.data() + offset, piece);
          });
      return;
    }
    // A body-less reply sets no content, so only status and headers go out.
    if (!reply.body.empty()) res.set_content(reply.body, reply.content_type);
  }
};

FakeService::FakeService() : impl_(std::make_unique<Impl>()) {
  Key ca_key(EVP_EC_gen("P-256"));
  impl_->server_key.reset(EVP_EC_gen("P-256"));
  EVP_PKEY* server_key = impl_->server_key.get();
  require(ca_key && server_key != nullptr, "EVP_EC_gen");
  Cert ca = make_cert(ca_key.get(), "Vigil test root", 1, nullptr, ca_key.get(),
                      {{NID_basic_constraints, "critical,CA:TRUE"},
                       {NID_key_usage, "critical,keyCertSign,cRLSign"},
                       {NID_subject_key_identifier, "hash"}});
  impl_->leaf = make_cert(server_key, "127.0.0.1", 2, ca.get(), ca_key.get(),
                          {{NID_basic_constraints, "critical,CA:FALSE"},
                           {NID_key_usage, "critical,digitalSignature"},
                           {NID_ext_key_usage, "serverAuth"},
                           {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                           {NID_authority_key_identifier, "keyid"}});
  impl_->ca_pem = pem_of(ca.get());

  impl_->server = std::make_unique<httplib::SSLServer>(impl_->leaf.get(), server_key);
  require(impl_->server->is_valid(), "TLS server set-up");
  auto& server = *impl_->server;
  // Idle kept-alive connections go quickly, so stopping never waits long for them.
  server.set_keep_alive_timeout(1);
  // A raw `Impl` pointer is enough because the destructor stops and joins the server while `impl_`
  // still exists.
  const auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    impl->handle(req, res);
  };
  // Every method and path reaches the one handler; routing happens in `handle`.
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Delete(".*", handler);
  server.Patch(".*", handler);
  impl_->port = server.bind_to_any_port("127.0.0.1");
  require(impl_->port > 0, "bind");
  // Serves on its own thread; the loop below waits until it is running, so tests can connect as
  // soon as the constructor returns.
  impl_->thread = std::thread([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Order matters: releasing first lets handlers and raw peers blocked in `hold` return, so the raw
// peers' joins and the server's stop can finish.
FakeService::~FakeService() {
  release_hangs();
  impl_->raw_peers.clear();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

// The peer reuses the service's certificate, so clients that trust `ca_pem` accept it, and its
// silence ends through the same release.
std::string FakeService::raw_peer(std::string bytes, bool then_silent) {
  auto peer = std::make_unique<RawPeer>(impl_->leaf.get(), impl_->server_key.get(), std::move(bytes),
                                        then_silent, [impl = impl_.get()] { impl->hold(); });
  const std::string url = "https://127.0.0.1:" + std::to_string(peer->port());
  std::lock_guard lock(impl_->mutex);
  impl_->raw_peers.push_back(std::move(peer));
  return url;
}

std::string FakeService::url() const {
  return url_as("127.0.0.1");
}
std::string FakeService::url_as(std::string_view host) const {
  return "https://" + std::string(host) + ":" + std::to_string(impl_->port);
}
int FakeService::port() const {
  return impl_->port;
}
const std::string& FakeService::ca_pem() const {
  return impl_->ca_pem;
}

// Appends to the route's queue, so several calls answer successive requests in order.
void FakeService::script(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripted[Impl::key_of(method, path)].push_back(std::move(reply));
}

// Replaces any earlier default for the route.
void FakeService::set_default(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->defaults[Impl::key_of(method, path)] = std::move(reply);
}

// A copy taken under the lock, so it stays stable while handlers keep logging.
std::vector<LoggedRequest> FakeService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

// Filters a snapshot by exact method and path.
std::vector<LoggedRequest> FakeService::requests_to(std::string_view method, std::string_view path) const {
  std::vector<LoggedRequest> out;
  for (auto& r : requests()) {
    if (r.method == method && r.path == path) out.push_back(std::move(r));
  }
  return out;
}

// The flag is set under the lock and waiters are notified after it is released; each waiter
// rechecks the flag under the lock.
void FakeService::release_hangs() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->released = true;
  }
  impl_->release.notify_all();
}

}  // namespace vigil::test
