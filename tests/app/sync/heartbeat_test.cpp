// The heartbeat body, the last heartbeat on quit and the personal-account refresh, against the
// fake service.
#include "app/sync/heartbeat.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/sync/app_start.hpp"
#include "app/sync/engine.hpp"
#include "app/sync/signed_in.hpp"
#include "app/sync/silent_resolver.hpp"
#include "base/time.hpp"

namespace vigil::app {
namespace {

using nlohmann::ordered_json;
using vigil::test::Reply;

// Combines the gtest fixture with SignedIn, so each test gets engine(), service and harness from a
// signed-in setup.
class Heartbeat : public ::testing::Test, public test::SignedIn {};

TEST_F(Heartbeat, PayloadKeysComeInTheirOrderWithDetectedToolsOnly) {
  engine().status.with([](SyncStatus& s) {
    s.tools.resize(3);
    // The expected body shows this entry with files 2 and errors 3, and the third entry with files
    // 5 and errors 0.
    s.tools[0] = {std::string("2025-03-01T10:00:00Z"), "claude_code", 0, 0, 0, 0, 1, 2, 3, 2, true};
    s.tools[1].tool = "codex";  // not detected
    s.tools[2] = {std::nullopt, "gemini_cli", 0, 0, 0, 0, 0, 5, 0, 5, true};
  });
  const Json body = build_heartbeat_payload(engine(), "start", Json{{"from", nullptr}, {"files", 4}},
                                            Json::array({Json{{"tool", "codex"}}}));
  const std::string started = *format_time(app_start_ms());
  // The dump is compared as one string, so key order is checked as well as content. The start time
  // is formatted from app_start_ms() the same way, so the test does not depend on when the process
  // started.
  EXPECT_EQ(body.dump(),
            R"({"event":"start","app_started_at":")" + started +
                R"(","app_version":"0.4.3","catch_up":{"from":null,"files":4},)"
                R"("collectors":{"claude_code":{"last_scan_at":"2025-03-01T10:00:00Z","files":2,"errors":3},)"
                R"("gemini_cli":{"last_scan_at":null,"files":5,"errors":0}},"queue_depth":0,)"
                R"("limits":[{"tool":"codex"}]})");

  // Without a catch-up the key stays present as null. An empty limits array instead drops the
  // limits key entirely.
  const Json bare = build_heartbeat_payload(engine(), "interval", std::nullopt, Json::array());
  EXPECT_FALSE(bare.contains("limits"));
  EXPECT_TRUE(bare["catch_up"].is_null());
}

TEST_F(Heartbeat, StopIsSentWithATokenOnlyAndBoundedInTime) {
  harness->run(send_stop_heartbeat(engine()));
  auto sent = service.requests_to("POST", "/v1/desktop/heartbeat");
  ASSERT_EQ(sent.size(), 1u);
  const auto body = ordered_json::parse(sent[0].body);
  EXPECT_EQ(body["event"], "stop");
  EXPECT_FALSE(body.contains("limits"));

  // The service says nothing: the quit goes on when the bound is reached.
  service.script("POST", "/v1/desktop/heartbeat", Reply::hang());
  const auto start = std::chrono::steady_clock::now();
  harness->run(send_stop_heartbeat(engine(), std::chrono::milliseconds(200)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // Frees the hung reply so later requests to the service are not held behind it.
  service.release_hangs();

  replace_session(engine(), nullptr);
  harness->run(send_stop_heartbeat(engine()));
  // The count stays at two, the answered stop and the hung one. With the session replaced by null,
  // nothing is sent.
  EXPECT_EQ(service.requests_to("POST", "/v1/desktop/heartbeat").size(), 2u) << "signed out: nothing sent";
}

// A resolver that never answers (a network that swallows DNS): the quit still ends at the bound,
// and the transfer called off there does not wait for the resolver's thread.
TEST_F(Heartbeat, TheStopBoundHoldsWhenNameResolutionHangs) {
  // The host ends in the silent domain, so its name lookup goes to a resolver that never answers.
  // The client is built with this address for both base URLs.
  const std::string silent = std::string("https://service") + vigil::test::kSilentDomain;
  auto client = api::build_api_client(silent, silent);
  ASSERT_TRUE(client.has_value());
  engine().api.set(*client);
  const auto start = std::chrono::steady_clock::now();
  harness->run(send_stop_heartbeat(engine()));
  const auto took = std::chrono::steady_clock::now() - start;
  // Checks that the lookup actually reached the silent resolver. This way the time bound is tested
  // against a hang and not against an early failure.
  EXPECT_GE(vigil::test::silent_lookups(), 1u) << "the name never reached the silent resolver";
  EXPECT_LT(took, std::chrono::seconds(10)) << "the stop heartbeat waited for the resolver";
}

TEST_F(Heartbeat, PersonalAccountsAreReadFromTheClassAndTheReference) {
  const auto accounts = Json::parse(R"([
    {"class":"personal","account_ref":"a"}, {"class":"work","account_ref":"b"}, {"class":"personal"},
    {"class":"Personal","account_ref":"c"}, {"class":1,"account_ref":"d"}, "e", {"class":"personal","account_ref":"f"}
  ])");
  // Only objects whose class is exactly the string "personal" and that carry an account_ref count.
  // The case differs for "Personal", and the class is a number for "d". Bare strings are skipped.
  EXPECT_EQ(personal_account_refs(accounts), (std::set<std::string>{"a", "f"}));
  EXPECT_TRUE(personal_account_refs(Json(nullptr)).empty());
}

TEST_F(Heartbeat, ARefreshReplacesTheSetAndAFailureKeepsIt) {
  service.script("GET", "/v1/desktop/tool-accounts",
                 Reply::json(R"({"accounts":[{"class":"personal","account_ref":"a"}]})"));
  const auto session = harness->session();
  ASSERT_TRUE(harness->run(refresh_tool_accounts(engine(), session)));
  EXPECT_EQ(session->personal_accounts(), std::set<std::string>{"a"});

  // A 503 makes the refresh return false and leaves the earlier set in place.
  service.script("GET", "/v1/desktop/tool-accounts", Reply::problem(503));
  EXPECT_FALSE(harness->run(refresh_tool_accounts(engine(), session)));
  EXPECT_EQ(session->personal_accounts(), std::set<std::string>{"a"});

  // A successful reply without an accounts member replaces the set with an empty one.
  service.script("GET", "/v1/desktop/tool-accounts", Reply::json("{}"));
  ASSERT_TRUE(harness->run(refresh_tool_accounts(engine(), session)));
  EXPECT_EQ(session->personal_accounts(), std::set<std::string>{});
}

}  // namespace
}  // namespace vigil::app
