/*
 * Brings an engine into the state a finished sign-in leaves, then lets tests run sync passes
 * against the fake service. The constructor writes device id, consent and the store-reset record
 * into the settings before the harness exists. It then puts the token into the keyring and
 * installs an API client that trusts the fake service's CA. services() reads this object's clock,
 * limits and battery fields through closures, so a test may change them between passes. db(),
 * content_item() and session_row() put rows straight into the store that pass() then uploads.
 */
#pragma once
// A signed-in engine against the fake Harborlume service: the token in the engine and the keyring,
// device id and consent in the settings, as a completed sign-in leaves them; the pass's services
// with a made-up monotonic clock and no waiting between rounds.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/api/client.hpp"
#include "app/context/app_config.hpp"
#include "app/engine_harness.hpp"
#include "app/sync/heartbeat.hpp"
#include "app/sync/profile.hpp"
#include "app/sync/sync_pass.hpp"
#include "collector/store.hpp"
#include "support/fake_service.hpp"

namespace vigil::app::test {

inline constexpr const char* kToken = "device-token-1";

class SignedIn {
 public:
  // Consent can be turned off to test a signed-in device without it. The result of the keyring
  // write is deliberately discarded.
  explicit SignedIn(ToolRoots roots = {}, bool consent = true) {
    Settings settings = default_settings();
    settings.device_id = "device-1";
    record_store_reset(settings, std::string(kToken));
    settings.consent_given = consent;
    harness = std::make_unique<EngineHarness>(settings, std::string(kToken), std::move(roots));
    [[maybe_unused]] auto stored =
        harness->credentials->write(std::string(context::kIdentifier), "device-1", kToken);
    // The fake service's URL is given for both addresses the client takes, and only the service's
    // own CA is trusted.
    auto client = api::build_api_client(service.url(), service.url(), {.test_roots_pem = service.ca_pem()});
    if (!client) throw std::runtime_error(client.error().message);
    engine().api.set(*client);
  }

  Engine& engine() { return *harness->engine; }

  PassServices services() {
    PassServices s;
    // Every closure captures this rather than a value, so a change to now, now_ms, limits or
    // battery takes effect in the next pass.
    s.now = [this] { return now; };
    s.now_ms = [this] { return now_ms; };
    s.refresh_profile = refresh_profile;
    s.refresh_tool_accounts = refresh_tool_accounts;
    s.collect_limits = [this]() -> asio::awaitable<Json> { co_return limits; };
    s.on_battery = [this] { return battery; };
    // Each pause is only recorded, never waited out, so a test can count the rounds from the
    // length of pauses.
    s.pause = [this](std::chrono::milliseconds d) -> asio::awaitable<void> {
      pauses.push_back(d);
      co_return;
    };
    return s;
  }

  // Runs the pass to completion on the harness, using the engine's current sign-in session.
  PassResult pass(PassSchedule schedule) {
    auto s = services();
    return harness->run(sync_pass(engine(), current_session(engine()), std::move(schedule), s));
  }
  // The reason is "start", and both the profile and the heartbeat are due at once.
  PassSchedule first_schedule() const { return PassSchedule{std::string("start"), now, now}; }

  // A second connection to the engine's store, for rows a test puts there or reads back.
  SQLite::Database db() {
    // The 5000 ms busy timeout makes this connection wait while the engine's connection holds a
    // lock, instead of failing with SQLITE_BUSY.
    SQLite::Database d((harness->dir.path() / kStoreFileName).string(), SQLite::OPEN_READWRITE);
    d.setBusyTimeout(5000);
    return d;
  }
  void content_item(const std::string& tool, const std::string& id, const std::string& session) {
    auto d = db();
    SQLite::Statement q(
        d, "INSERT INTO content VALUES(?1,?2,?3,'2025-03-01T10:00:00.000Z','tool_result','shell','t',0)");
    q.bind(1, tool);
    q.bind(2, id);
    q.bind(3, session);
    q.exec();
  }
  // When account_ref is absent, ?3 is left unbound, and SQLite stores NULL for it.
  void session_row(const std::string& tool, const std::string& id, const char* account_ref = nullptr) {
    auto d = db();
    SQLite::Statement q(
        d,
        "INSERT INTO sessions(tool,session_id,started_at,last_activity_at,is_subagent,account_ref) "
        "VALUES(?1,?2,'2025-03-01T10:00:00.000Z','2025-03-01T10:00:00.000Z',0,?3)");
    q.bind(1, tool);
    q.bind(2, id);
    if (account_ref) q.bind(3, account_ref);
    q.exec();
  }
  std::int64_t count(const std::string& sql) {
    auto d = db();
    return d.execAndGet(sql).getInt64();
  }

  vigil::test::FakeService service;
  std::unique_ptr<EngineHarness> harness;
  Instant now = Instant{} + std::chrono::hours(1000);
  std::uint64_t now_ms = 1'760'000'000'000;
  Json limits = Json::array();
  bool battery = false;
  std::vector<std::chrono::milliseconds> pauses;
};

// Gives one "METHOD path" string per request, in the order the requests were received.
inline std::vector<std::string> paths_of(const std::vector<vigil::test::LoggedRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(r.method + " " + r.path);
  return out;
}

}  // namespace vigil::app::test
