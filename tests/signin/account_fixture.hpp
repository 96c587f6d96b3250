#pragma once
// An engine whose service client talks to the fake service (and trusts only its authority), and a
// browser stand-in that follows the authorize address like the user's browser would.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/api/client.hpp"
#include "app/api/sign_in_callback.hpp"
#include "app/engine_harness.hpp"
#include "app/sync/profile.hpp"
#include "app/sync/sign_in.hpp"
#include "app/sync/sync_pass.hpp"
#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"

namespace vigil::app::test {

// The user's browser: opens the authorize address on the fake service, which answers with a
// redirect to the loopback callback, and follows that redirect. `callback_query`, when set, is
// sent to the callback in place of following the fake (the state taken from the address).
class Browser {
 public:
  explicit Browser(std::string ca_pem) : ca_pem_(std::move(ca_pem)) {}
  ~Browser() { join(); }

  Status open(const std::string& url) {
    opened = url;
    thread_ = std::thread([this, url] { callback_answer = visit(url); });
    return {};
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // The value of a pair of the authorize address's query.
  std::string param(std::string_view key) const {
    return api::query_param(opened.substr(opened.find('?') + 1), key).value_or("");
  }

  std::optional<std::string> callback_query;
  std::string opened;
  int callback_answer = 0;  // the status the listener answered

 private:
  int visit(const std::string& url) {
    std::string location;
    if (callback_query) {
      location = param("redirect_uri") + "?state=" + param("state") + *callback_query;
    } else {
      const auto host_end = url.find('/', 8);
      const std::string host_port = url.substr(8, host_end - 8);
      vigil::test::TempDir dir;
      const auto ca = dir.path() / "ca.pem";
      vigil::test::write_file(ca, ca_pem_);
      httplib::SSLClient service(host_port.substr(0, host_port.find(':')),
                                 std::stoi(host_port.substr(host_port.find(':') + 1)));
      service.set_ca_cert_path(ca.c_str());
      auto page = service.Get(url.substr(host_end).c_str());
      if (!page || page->status != 302) return -1;
      location = page->get_header_value("Location");
    }
    // http://127.0.0.1:<port>/callback?...
    const auto port_start = location.find(':', 7) + 1;
    const auto path_start = location.find('/', port_start);
    httplib::Client loopback("127.0.0.1", std::stoi(location.substr(port_start, path_start - port_start)));
    auto answer = loopback.Get(location.substr(path_start).c_str());
    return answer ? answer->status : -1;
  }

  std::string ca_pem_;
  std::thread thread_;
};

// A browser opener for SignInDeps that answers at once with what `open` gives.
template <class F>
std::function<asio::awaitable<Status>(std::string)> opener(F open) {
  return
      [open = std::move(open)](std::string url) mutable -> asio::awaitable<Status> { co_return open(url); };
}

// A sign-in through `browser`, on a computer called `host_name()` running Debian 12.
inline SignInDeps browser_sign_in(Browser& browser, std::function<std::optional<std::string>()> host_name) {
  return SignInDeps{
      .open_browser = opener([&browser](const std::string& url) { return browser.open(url); }),
      .host_name = std::move(host_name),
      .os_version = [] { return std::optional<std::string>("  Debian GNU/Linux 12 (bookworm)\n"); },
      .wait = kSignInWait};
}

// A pass's services: the real profile and tool-account requests, the system's clocks, no limits,
// no waiting between rounds.
inline PassServices instant_pass_services() {
  PassServices services;
  services.now = [] { return std::chrono::steady_clock::now(); };
  services.now_ms = [] { return std::uint64_t{1'760'000'000'000}; };
  services.refresh_profile = refresh_profile;
  services.refresh_tool_accounts = refresh_tool_accounts;
  services.collect_limits = []() -> asio::awaitable<Json> { co_return Json::array(); };
  services.on_battery = [] { return false; };
  services.pause = [](std::chrono::milliseconds) -> asio::awaitable<void> { co_return; };
  return services;
}

inline Settings service_settings(const vigil::test::FakeService& service) {
  Settings s = default_settings();
  s.dashboard_url = service.url() + "/";
  s.ingest_url = service.url() + "/";
  return s;
}

inline api::ApiClient service_client(const vigil::test::FakeService& service) {
  auto client = api::build_api_client(service.url(), service.url(), {.test_roots_pem = service.ca_pem()});
  if (!client) throw std::runtime_error(client.error().message);
  return *client;
}

// A fake service and an engine that uses it; signed in as device-0 with token-0 when `signed_in`.
class AccountTest : public ::testing::Test {
 protected:
  explicit AccountTest(bool signed_in = true)
      : h(signed_in ? signed_in_settings(service) : service_settings(service),
          signed_in ? std::optional<std::string>("token-0") : std::nullopt) {
    h.engine->api.set(service_client(service));
    if (signed_in) (void)h.credentials->write(kService, "device-0", "token-0");
  }

  static Settings signed_in_settings(const vigil::test::FakeService& service) {
    Settings s = service_settings(service);
    s.device_id = "device-0";
    record_store_reset(s, std::string("token-0"));
    s.account = Account{"old@example.com", std::nullopt, "ws-0", "Old"};
    s.consent_given = true;
    return s;
  }

  // What settings.json holds now.
  Settings saved() { return read_settings(h.dir.path()); }

  static constexpr const char* kService = "com.harborlume.vigil";
  vigil::test::FakeService service;
  EngineHarness h;
};

}  // namespace vigil::app::test
