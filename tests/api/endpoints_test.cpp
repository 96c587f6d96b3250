// Every service call against the fake service: method, address, token, body and what is read
// out of the answer.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "api/service_fixture.hpp"
#include "app/api/endpoints.hpp"
#include "support/run_async.hpp"

namespace vigil::test {
namespace {

using namespace std::chrono_literals;

using EndpointsTest = ServiceTest;

// Each case runs one call and then checks that the fake service saw exactly that request: method
// and path, a bearer header only where the case asks for one, the exact body text, and a JSON body
// type only when there is a body.
TEST_F(EndpointsTest, EachCallGoesToItsAddressWithItsTokenAndBody) {
  struct Case {
    std::string method, path;
    bool token;
    std::string body;                                 // "" for none
    // The call runs the endpoint through run_async and keeps only whether it succeeded, so
    // endpoints with different record types fit in one table.
    std::function<bool(const api::ApiClient&)> call;  // true when it succeeded
  };
  const std::string tok = "device-token";
  // Generic, so it accepts each endpoint's own expected type.
  const auto ok = [](const auto& r) { return r.has_value(); };
  const Case cases[] = {
      {"POST", "/api/desktop/token", false, R"({"code":"c","device":{"name":"box"}})",
       [&](const api::ApiClient& c) {
         // The body is compared as text, so serializing the parsed JSON must give back this
         // compact form with "code" still before "device".
         return ok(run_async(api::exchange_token(c, Json::parse(R"({"code":"c","device":{"name":"box"}})"))));
       }},
      {"POST", "/api/desktop/revoke", true, "",
       [&](const api::ApiClient& c) { return ok(run_async(api::revoke_token(c, tok))); }},
      {"GET", "/v1/desktop/me", true, "",
       [&](const api::ApiClient& c) { return ok(run_async(api::fetch_me(c, tok))); }},
      {"GET", "/v1/desktop/tool-accounts", true, "",
       [&](const api::ApiClient& c) { return ok(run_async(api::fetch_tool_accounts(c, tok))); }},
      {"PUT", "/v1/desktop/tool-accounts/acct_1-A", true, R"({"class":"personal"})",
       [&](const api::ApiClient& c) {
         // "acct_1-A" holds only characters that need no percent-encoding, so the path shows the
         // reference unchanged.
         return ok(run_async(api::put_account_class(c, tok, "acct_1-A", "personal")));
       }},
      {"PUT", "/v1/desktop/content-preference", true, R"({"enabled":true})",
       [&](const api::ApiClient& c) { return ok(run_async(api::put_content_preference(c, tok, true))); }},
      {"POST", "/v1/desktop/content-exemption", true, R"({"reason":"contractor"})",
       [&](const api::ApiClient& c) {
         return ok(run_async(api::post_content_exemption(c, tok, "contractor")));
       }},
      {"DELETE", "/v1/desktop/content-exemption", true, "",
       [&](const api::ApiClient& c) { return ok(run_async(api::delete_content_exemption(c, tok))); }},
      {"GET", "/v1/desktop/prices", false, "",
       [&](const api::ApiClient& c) { return ok(run_async(api::fetch_prices(c))); }},
      {"POST", "/v1/desktop/heartbeat", true, R"({"event":"start"})",
       [&](const api::ApiClient& c) {
         // As with the token exchange, the parsed event must go out as the same compact text.
         return ok(run_async(api::send_heartbeat(c, tok, Json::parse(R"({"event":"start"})"))));
       }},
      {"POST", "/v1/desktop/ingest", true, R"({"schema":1,"sessions":[]})",
       [&](const api::ApiClient& c) {
         // Both text uploads must send the given text as the body exactly as written.
         return ok(run_async(api::upload_usage_text(c, tok, R"({"schema":1,"sessions":[]})")));
       }},
      {"POST", "/v1/desktop/content", true, R"({"schema":1,"tool":"codex","items":[]})",
       [&](const api::ApiClient& c) {
         return ok(run_async(api::upload_content_text(c, tok, R"({"schema":1,"tool":"codex","items":[]})")));
       }},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.call(client)) << c.method << " " << c.path;
    // requests_to filters by method and path, so a misrouted call gives an empty list; the
    // assertion then ends the whole test before seen[0] is read.
    const auto seen = service.requests_to(c.method, c.path);
    ASSERT_EQ(seen.size(), 1u) << c.method << " " << c.path;
    // header gives nullopt when the header is absent, so the unauthenticated cases (token
    // exchange, prices) must send no Authorization header at all, not an empty one.
    EXPECT_EQ(seen[0].header("Authorization"),
              c.token ? std::optional<std::string>("Bearer " + tok) : std::nullopt)
        << c.path;
    EXPECT_EQ(seen[0].body, c.body) << c.path;
    // A request without a body names no body type (libcurl's default would be a form's).
    EXPECT_EQ(seen[0].header("Content-Type"),
              c.body.empty() ? std::nullopt : std::optional<std::string>("application/json"))
        << c.method << " " << c.path;
  }
  // Each case sends exactly one request, so any retry or stray call makes the total larger than
  // the number of cases.
  EXPECT_EQ(service.requests().size(), std::size(cases));
}

// A token that would end its header line (from a keyring entry written elsewhere, say) never goes
// out: no sign-in can work with it, so the call answers as a 401 does.
TEST_F(EndpointsTest, ATokenThatBreaksItsHeaderLineIsNeverSent) {
  // The three tokens hold a CR LF followed by a second header, a NUL (the length 3 keeps the '\0'
  // in the string) and a bare LF.
  for (const std::string& token :
       {std::string("t\r\nX-Injected: 1"), std::string("t\0u", 3), std::string("t\n")}) {
    const auto beat = run_async(api::send_heartbeat(client, token, Json::parse(R"({"event":"stop"})")));
    ASSERT_FALSE(beat.has_value());
    EXPECT_EQ(beat.error().kind, ErrorKind::signed_out);
    EXPECT_EQ(beat.error().message, "This device was signed out of Harborlume.");
  }
  // None of the three tokens produced a request, so each was refused before anything was sent.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(EndpointsTest, BasePathsKeepTheirPathWithoutDoubledSlashes) {
  // The base ends in two slashes, which joined paths and appended segments treat differently.
  const auto based = make_client(60s, "/base//");
  run_async(api::fetch_me(based, "t"));
  run_async(api::put_account_class(based, "t", "ref", "work"));
  run_async(api::exchange_token(based, Json::object()));
  const auto seen = service.requests();
  ASSERT_EQ(seen.size(), 3u);
  // fetch_me and exchange_token join a fixed path, which drops every trailing slash of the base.
  EXPECT_EQ(seen[0].path, "/base/v1/desktop/me");
  // The account reference is appended as segments: one trailing "/" of the base gives no empty
  // segment, the second one stays.
  EXPECT_EQ(seen[1].path, "/base//v1/desktop/tool-accounts/ref");
  EXPECT_EQ(seen[2].path, "/base/api/desktop/token");

  // With one trailing slash, both ways of building the address agree.
  const auto one_slash = make_client(60s, "/base/");
  run_async(api::put_account_class(one_slash, "t", "ref", "work"));
  EXPECT_EQ(service.requests().back().path, "/base/v1/desktop/tool-accounts/ref");
}

TEST_F(EndpointsTest, AnswersAreReadIntoTheirRecords) {
  // Nothing is scripted yet, so these answers come from the fixture's default replies.
  const auto token = run_async(api::exchange_token(client, Json::object()));
  ASSERT_TRUE(token.has_value()) << token.error().message;
  EXPECT_EQ(token->device_id, "device-1");
  // An ingest address missing from the answer reads as nullopt, not as an empty string.
  EXPECT_EQ(token->ingest_url, std::nullopt);

  const auto me = run_async(api::fetch_me(client, "t"));
  ASSERT_TRUE(me.has_value()) << me.error().message;
  EXPECT_EQ(me->lookback_days, 90u);

  const auto accepted =
      run_async(api::upload_usage_text(client, "t", R"({"sessions":[{},{}],"usage_hourly":[{}]})"));
  ASSERT_TRUE(accepted.has_value()) << accepted.error().message;
  // Accepted is compared whole, so a misread or swapped field among its four fails here.
  EXPECT_EQ(*accepted, (api::Accepted{2, 1, 0, 0}));

  const auto content = run_async(api::upload_content_text(client, "t", R"({"items":[{},{},{}]})"));
  ASSERT_TRUE(content.has_value()) << content.error().message;
  EXPECT_TRUE(content->accounts_for(3));

  // "accounts" and "content_capture" are taken out of their answers when they are there.
  service.script("GET", "/v1/desktop/tool-accounts", Reply::json(R"({"accounts":[{"account_ref":"a"}]})"));
  service.script("GET", "/v1/desktop/tool-accounts", Reply::json(R"([{"account_ref":"b"}])"));
  service.script("GET", "/v1/desktop/tool-accounts", Reply::json(R"({"accounts":null})"));
  // The three scripted replies are used in order, one per call: an object with "accounts" gives
  // that array, a bare array is taken as it is, and a null "accounts" gives JSON null rather than
  // an error.
  EXPECT_EQ(run_async(api::fetch_tool_accounts(client, "t"))->dump(), R"([{"account_ref":"a"}])");
  EXPECT_EQ(run_async(api::fetch_tool_accounts(client, "t"))->dump(), R"([{"account_ref":"b"}])");
  EXPECT_EQ(run_async(api::fetch_tool_accounts(client, "t"))->dump(), "null");
  EXPECT_EQ(run_async(api::put_content_preference(client, "t", true))->dump(), R"({"enabled":true})");
  service.script("DELETE", "/v1/desktop/content-exemption", Reply::json(R"({"other":1})"));
  // An answer without the member the call looks for is returned whole rather than failing.
  EXPECT_EQ(run_async(api::delete_content_exemption(client, "t"))->dump(), R"({"other":1})");
}

TEST_F(EndpointsTest, UnreadableAnswersAndRefusalsComeBackByKind) {
  service.script("GET", "/v1/desktop/me", Reply::malformed());
  const auto me = run_async(api::fetch_me(client, "t"));
  ASSERT_FALSE(me.has_value());
  // A malformed body is reported as a service error, not as a transport failure.
  EXPECT_EQ(me.error().kind, ErrorKind::service);
  EXPECT_EQ(me.error().message, "Harborlume sent an answer this version can't read.");

  // A well-formed 200 answer that lacks the expected counts is just as unreadable.
  service.script("POST", "/v1/desktop/ingest", Reply::json(R"({"ok":true})"));
  const auto accepted = run_async(api::upload_usage_text(client, "t", "{}"));
  ASSERT_FALSE(accepted.has_value());
  EXPECT_EQ(accepted.error().message, "Harborlume sent an answer this version can't read.");

  service.script("POST", "/v1/desktop/content", Reply::empty(200));
  const auto content = run_async(api::upload_content_text(client, "t", "{}"));
  ASSERT_FALSE(content.has_value());
  // An empty 200 answer gives a different message from a body that cannot be read.
  EXPECT_EQ(content.error().message, "Unexpected answer.");

  // Refusals that later callers treat specially are told by status and code, not by their text.
  service.script("PUT", "/v1/desktop/tool-accounts/r", Reply::refused(403, "locked_by_admin"));
  const auto locked = run_async(api::put_account_class(client, "t", "r", "personal"));
  ASSERT_FALSE(locked.has_value());
  // The status and the service's error code are both kept on the error.
  EXPECT_EQ(locked.error().status, 403);
  EXPECT_EQ(locked.error().error_code, "locked_by_admin");

  // Without a token the service signs the device out.
  const auto no_token = run_async(api::send_heartbeat(client, "", Json::object()));
  ASSERT_FALSE(no_token.has_value());
  // The empty token ends as a signed_out error with the same message as the header-breaking
  // tokens.
  EXPECT_EQ(no_token.error().kind, ErrorKind::signed_out);
  EXPECT_EQ(no_token.error().message, "This device was signed out of Harborlume.");
}

}  // namespace
}  // namespace vigil::test
