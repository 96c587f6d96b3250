#include "app/api/http_client.hpp"

#include "app/api/response_head.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace vigil::api {
namespace {

struct Transfer {
  HttpClient::TransferId id = 0;
  HttpRequest request;
  TransferOptions options;
  HttpClient::Done done;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  ResponseHead head;
  std::string body;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    curl_slist_free_all(header_list);
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // A new head belongs to a new answer (a redirect followed): the body read so far was the
  // earlier answer's.
  if (t->head.take(std::string_view(data, n)) == ResponseHead::Line::status) t->body.clear();
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Anything but n ends the transfer with a write error.
  if (n > t->options.body_limit - std::min(t->body.size(), t->options.body_limit)) return 0;
  t->body.append(data, n);
  if (t->options.on_piece && t->head.status >= 200 && t->head.status <= 299) {
    curl_off_t length = -1;
    std::optional<std::uint64_t> total;
    if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      total = static_cast<std::uint64_t>(length);
    }
    t->options.on_piece(n, total);
  }
  return n;
}

// Whether one of `headers` ("Name: value") is the body's type.
bool names_content_type(const std::vector<std::string>& headers) {
  constexpr std::string_view kName = "content-type:";
  return std::any_of(headers.begin(), headers.end(), [&](const std::string& h) {
    return h.size() >= kName.size() && std::equal(kName.begin(), kName.end(), h.begin(), [](char a, char b) {
             return a == std::tolower(static_cast<unsigned char>(b));
           });
  });
}

// The settings every request carries. Fails with the first option libcurl refuses.
CURLcode configure(CURL* easy, const HttpOptions& options) {
  const auto limit = static_cast<long>(std::max<std::int64_t>(1, options.total_limit.count()));
  const std::pair<CURLoption, long> numbers[] = {
      {CURLOPT_NOSIGNAL, 1L},
      {CURLOPT_FOLLOWLOCATION, 1L},
      {CURLOPT_MAXREDIRS, 10L},
      {CURLOPT_TIMEOUT_MS, limit},
      {CURLOPT_SSL_VERIFYPEER, 1L},
      {CURLOPT_SSL_VERIFYHOST, 2L},
      {CURLOPT_UNRESTRICTED_AUTH, 0L},
      // A transfer called off while a name lookup hangs leaves the lookup's thread behind instead
      // of waiting for it (which stalled this client's thread, and a quit, for as long as the
      // resolver took).
      {CURLOPT_QUICK_EXIT, 1L},
  };
  for (const auto& [option, value] : numbers) {
    if (CURLcode rc = curl_easy_setopt(easy, option, value); rc != CURLE_OK) return rc;
  }
  const std::pair<CURLoption, const char*> texts[] = {
      {CURLOPT_PROTOCOLS_STR, "https"},
      {CURLOPT_REDIR_PROTOCOLS_STR, "https"},
      {CURLOPT_USERAGENT, kUserAgent},
      // An empty proxy turns off the proxy variables of the environment as well.
      {CURLOPT_PROXY, ""},
  };
  for (const auto& [option, value] : texts) {
    if (CURLcode rc = curl_easy_setopt(easy, option, value); rc != CURLE_OK) return rc;
  }
  if (!options.test_roots_pem.empty()) {
    curl_blob roots{const_cast<char*>(options.test_roots_pem.data()), options.test_roots_pem.size(),
                    CURL_BLOB_COPY};
    if (CURLcode rc = curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &roots); rc != CURLE_OK) return rc;
  }
  return CURLE_OK;
}

HttpOutcome outcome_of(Transfer& t, CURLcode rc) {
  const ResponseHead& head = t.head;
  const bool followed = head.status >= 300 && head.status < 400 && head.has_location;
  // A body announced past the limit ends the transfer while its head is still being read: the
  // answer came, and its body counts as cut short.
  const bool too_long = rc == CURLE_FILESIZE_EXCEEDED && head.status != 0 && !followed;
  const bool answered = rc == CURLE_OK || too_long ||
                        (head.complete && head.status != 0 && !followed && rc != CURLE_TOO_MANY_REDIRECTS &&
                         rc != CURLE_UNSUPPORTED_PROTOCOL);
  if (!answered) {
    return std::unexpected(rc == CURLE_OPERATION_TIMEDOUT ? HttpFailure::timed_out
                                                          : HttpFailure::unreachable);
  }
  HttpAnswer answer;
  long code = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
  answer.status =
      rc == CURLE_OK && code > 0 && code <= 0xFFFF ? static_cast<std::uint16_t>(code) : head.status;
  answer.body = std::move(t.body);
  answer.body_complete = rc == CURLE_OK;
  answer.retry_after = head.retry_after;
  return answer;
}

}  // namespace

struct HttpClient::Core {
  HttpOptions options;
  CURLM* multi = nullptr;
  std::mutex mutex;  // guards the members up to `stopping`
  TransferId next_id = 1;
  std::set<TransferId> reserved;         // given out, not started yet
  std::set<TransferId> cancelled_early;  // called off before they started
  std::vector<std::unique_ptr<Transfer>> incoming;
  std::vector<TransferId> cancels;
  bool stopping = false;

  std::map<TransferId, std::unique_ptr<Transfer>> running;  // the client's thread only
  std::thread thread;

  ~Core() {
    running.clear();
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  void launch(std::unique_ptr<Transfer> t) {
    t->easy = curl_easy_init();
    bool ok = t->easy != nullptr && configure(t->easy, options) == CURLE_OK;
    if (ok) {
      for (const auto& h : t->request.headers) t->header_list = curl_slist_append(t->header_list, h.c_str());
      // Bodies go out at once, without waiting for a 100 Continue.
      t->header_list = curl_slist_append(t->header_list, "Expect:");
      // No body, no body type: libcurl would name a form for the empty body of a POST.
      if (!t->request.body && !names_content_type(t->request.headers)) {
        t->header_list = curl_slist_append(t->header_list, "Content-Type:");
      }
      Transfer* raw = t.get();
      // A body announced (Content-Length) past the limit is refused before any of it is read.
      const auto announced_limit = static_cast<curl_off_t>(
          std::min<std::size_t>(t->options.body_limit, std::numeric_limits<curl_off_t>::max()));
      ok = curl_easy_setopt(t->easy, CURLOPT_URL, t->request.url.c_str()) == CURLE_OK &&
           curl_easy_setopt(t->easy, CURLOPT_HTTPHEADER, t->header_list) == CURLE_OK &&
           curl_easy_setopt(t->easy, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK &&
           curl_easy_setopt(t->easy, CURLOPT_HEADERDATA, raw) == CURLE_OK &&
           curl_easy_setopt(t->easy, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK &&
           curl_easy_setopt(t->easy, CURLOPT_WRITEDATA, raw) == CURLE_OK &&
           curl_easy_setopt(t->easy, CURLOPT_PRIVATE, raw) == CURLE_OK &&
           curl_easy_setopt(t->easy, CURLOPT_MAXFILESIZE_LARGE, announced_limit) == CURLE_OK;
      if (ok && t->options.total_limit) {
        const auto limit = static_cast<long>(std::max<std::int64_t>(1, t->options.total_limit->count()));
        ok = curl_easy_setopt(t->easy, CURLOPT_TIMEOUT_MS, limit) == CURLE_OK;
      }
      const std::string& method = t->request.method;
      if (ok && method == "POST") {
        ok = curl_easy_setopt(t->easy, CURLOPT_POST, 1L) == CURLE_OK;
      } else if (ok && method != "GET") {
        ok = curl_easy_setopt(t->easy, CURLOPT_CUSTOMREQUEST, method.c_str()) == CURLE_OK;
      }
      if (ok && (t->request.body || method == "POST")) {
        // A POST without a body still says so (Content-Length: 0).
        const char* data = t->request.body ? t->request.body->data() : "";
        const std::size_t size = t->request.body ? t->request.body->size() : 0;
        ok = curl_easy_setopt(t->easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size)) ==
                 CURLE_OK &&
             curl_easy_setopt(t->easy, CURLOPT_POSTFIELDS, data) == CURLE_OK;
      }
      ok = ok && curl_multi_add_handle(multi, t->easy) == CURLM_OK;
    }
    if (!ok) {
      t->done(std::unexpected(HttpFailure::unreachable));
      return;
    }
    const TransferId id = t->id;
    running.emplace(id, std::move(t));
  }

  void finish(Transfer* raw, CURLcode rc) {
    auto it = running.find(raw->id);
    if (it == running.end()) return;
    std::unique_ptr<Transfer> t = std::move(it->second);
    running.erase(it);
    curl_multi_remove_handle(multi, t->easy);
    auto outcome = outcome_of(*t, rc);
    t->done(std::move(outcome));
  }

  void call_off(TransferId id) {
    auto it = running.find(id);
    if (it == running.end()) return;
    std::unique_ptr<Transfer> t = std::move(it->second);
    running.erase(it);
    curl_multi_remove_handle(multi, t->easy);
    t->done(std::unexpected(HttpFailure::cancelled));
  }

  void run() {
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> fresh;
      std::vector<TransferId> called_off;
      bool stop = false;
      {
        std::lock_guard lock(mutex);
        fresh.swap(incoming);
        called_off.swap(cancels);
        stop = stopping;
      }
      // New transfers first, so that a cancel sent right after its start finds the transfer.
      for (auto& t : fresh) launch(std::move(t));
      for (TransferId id : called_off) call_off(id);
      if (stop) break;
      int active = 0;
      curl_multi_perform(multi, &active);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        char* priv = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
        const CURLcode rc = msg->data.result;
        finish(reinterpret_cast<Transfer*>(priv), rc);
      }
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    while (!running.empty()) call_off(running.begin()->first);
    std::lock_guard lock(mutex);
    for (auto& t : incoming) t->done(std::unexpected(HttpFailure::cancelled));
    incoming.clear();
  }
};

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpOptions options) {
  static std::once_flag global_init;
  static CURLcode init_result = CURLE_OK;
  std::call_once(global_init, [] { init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init_result != CURLE_OK) return fail(ErrorKind::internal, curl_easy_strerror(init_result));
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) {
    return fail(ErrorKind::internal, curl_easy_strerror(CURLE_NOT_BUILT_IN));
  }
  // Every setting is tried once here, so a library that refuses one fails the build of the
  // client rather than each request.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> probe(curl_easy_init(), &curl_easy_cleanup);
  if (!probe) return fail(ErrorKind::internal, curl_easy_strerror(CURLE_FAILED_INIT));
  if (CURLcode rc = configure(probe.get(), options); rc != CURLE_OK) {
    return fail(ErrorKind::internal, curl_easy_strerror(rc));
  }

  auto core = std::make_shared<Core>();
  core->options = std::move(options);
  core->multi = curl_multi_init();
  if (core->multi == nullptr) return fail(ErrorKind::internal, curl_multi_strerror(CURLM_OUT_OF_MEMORY));
  try {
    core->thread = std::thread([core] { core->run(); });
  } catch (const std::system_error& e) {
    return fail(ErrorKind::internal, e.what());
  }
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(core)));
}

HttpClient::HttpClient(std::shared_ptr<Core> core) : core_(std::move(core)) {}

HttpClient::~HttpClient() {
  shutdown();
}

void HttpClient::shutdown() {
  {
    std::lock_guard lock(core_->mutex);
    core_->stopping = true;
  }
  curl_multi_wakeup(core_->multi);
  if (!core_->thread.joinable()) return;
  // The last owner may let go from a completion on the client's own thread; that thread then
  // finishes by itself and frees the core.
  if (core_->thread.get_id() == std::this_thread::get_id()) {
    core_->thread.detach();
  } else {
    core_->thread.join();
  }
}

HttpClient::TransferId HttpClient::reserve() {
  std::lock_guard lock(core_->mutex);
  const TransferId id = core_->next_id++;
  core_->reserved.insert(id);
  return id;
}

void HttpClient::start(TransferId id, HttpRequest request, Done done, TransferOptions options) {
  auto t = std::make_unique<Transfer>();
  t->id = id;
  t->request = std::move(request);
  t->options = std::move(options);
  t->done = std::move(done);
  {
    std::lock_guard lock(core_->mutex);
    core_->reserved.erase(id);
    const bool called_off = core_->cancelled_early.erase(id) > 0;
    if (!core_->stopping && !called_off) core_->incoming.push_back(std::move(t));
  }
  if (t) {
    t->done(std::unexpected(HttpFailure::cancelled));
    return;
  }
  curl_multi_wakeup(core_->multi);
}

void HttpClient::cancel(TransferId id) {
  {
    std::lock_guard lock(core_->mutex);
    if (core_->reserved.contains(id)) {
      core_->cancelled_early.insert(id);
      return;
    }
    core_->cancels.push_back(id);
  }
  curl_multi_wakeup(core_->multi);
}

}  // namespace vigil::api
