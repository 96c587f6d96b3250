// Sign-out, the profile, the tool accounts and the content policy against the fake service, with a
// device signed in as device-0 / token-0.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <fstream>
#include <future>
#include <iterator>
#include <nlohmann/json.hpp>

#include "app/sync/account_commands.hpp"
#include "app/sync/profile.hpp"
#include "app/sync/run_on_collector.hpp"
#include "app/sync/sign_in_gate_wait.hpp"
#include "collector/collector.hpp"
#include "signin/account_fixture.hpp"
#include "support/keyring_read.hpp"

namespace vigil::app::test {
namespace {

using namespace std::chrono_literals;
using vigil::test::Reply;

// Profile answer used by most tests: look-back of 30 days and a capture policy that is enabled and
// optional, so capture should be switched on.
constexpr std::string_view kMe =
    R"({"user":{"email":"ada@example.com","name":null},"workspace":{"id":"ws-1","name":"W"},)"
    R"("content_capture":{"enabled":true,"policy":"optional"},"lookback_days":30})";

class AccountCommandsTest : public AccountTest {
 protected:
  // The collector's look-back and capture switch, read on its thread.
  std::pair<std::uint32_t, bool> collector_config() {
    // run_on_collector runs the lambda on the collector's own thread, and h.run drives the engine
    // until the answer is back; value() throws if the job could not run, which fails the test.
    auto read = h.run(run_on_collector(h.engine->collector, [](Collector& c) {
      return std::pair{c.config.lookback_days, c.config.capture_content};
    }));
    return read.value();
  }
  // Signed out means both halves are gone: no token in the harness and no device id left in the
  // settings.
  bool signed_out() { return !h.token() && !h.engine->settings.snapshot().device_id; }
  std::optional<Json> policy() {
    // The policy lives on the current sign-in session, so there is nothing to read when no session
    // exists or the session holds no policy.
    auto session = h.session();
    auto held = session ? session->policy() : nullptr;
    return held ? std::optional<Json>(*held) : std::nullopt;
  }
  // A success is turned into a marked string rather than an empty one, so a test that expected an
  // error message fails with the answer that came instead.
  std::string error_of(const Result<Json>& r) { return r ? "(no error) " + r->dump() : r.error().message; }
};

// --- sign-out ---------------------------------------------------------------------------------

TEST_F(AccountCommandsTest, LogoutAlwaysSignsOutAndSaysWhenTheServiceMayNotKnow) {
  // `reply` is scripted for the revoke, and nullopt leaves the fake service's default answer;
  // `answer` is what logout should return.
  struct Case {
    std::optional<Reply> reply;
    Json answer;
  };
  const Json missed = kRevokeMissed;
  // The first two cases return null, and the 500 and 403 cases return kRevokeMissed; every case
  // must still end signed out.
  const Case cases[] = {{std::nullopt, nullptr},
                        {Reply::unauthorized(), nullptr},
                        {Reply::problem(500), missed},
                        {Reply::refused(403, "forbidden"), missed}};
  for (const Case& c : cases) {
    // Each round signs in again and rewrites the device id and keyring entry, because the previous
    // round's logout removed all three.
    test::sign_in_as(*h.engine, "token-0");
    h.engine->settings.update([](Settings& s) { s.device_id = "device-0"; });
    (void)h.credentials->write(kService, "device-0", "token-0");
    if (c.reply) service.script("POST", "/api/desktop/revoke", *c.reply);
    // Revokes are counted before and after the logout, so each round checks that exactly one
    // revoke was sent, with the token being signed out.
    const auto revokes = service.requests_to("POST", "/api/desktop/revoke").size();
    EXPECT_EQ(h.run(logout(*h.engine)), c.answer);
    const auto sent = service.requests_to("POST", "/api/desktop/revoke");
    ASSERT_EQ(sent.size(), revokes + 1);
    EXPECT_EQ(sent.back().header("Authorization"), "Bearer token-0");
    EXPECT_TRUE(signed_out());
    EXPECT_EQ(vigil::test::read_one(*h.credentials, kService, "device-0").value(), std::nullopt);
    EXPECT_FALSE(saved().account);
  }
  // Without a token nothing is sent.
  const auto revokes = service.requests().size();
  // The loop left the device signed out, so this logout has no token: it answers null and the
  // request count stays the same.
  EXPECT_EQ(h.run(logout(*h.engine)), Json(nullptr));
  EXPECT_EQ(service.requests().size(), revokes);
}

TEST_F(AccountCommandsTest, ALate401ForAnEarlierTokenSignsNothingOut) {
  // A session for a token other than the current one is ignored, while the current session signs
  // the device out.
  h.run(sign_out_if_current(*h.engine, std::make_shared<SignInSession>("an-older-token")));
  EXPECT_EQ(h.token(), "token-0");
  h.run(sign_out_if_current(*h.engine, h.session()));
  EXPECT_TRUE(signed_out());
}

// A sign-in completes while the sign-out's revoke is under way: the sign-out ends the sign-in whose
// token it revoked, which the newer one already did, and leaves the newer one signed in.
TEST_F(AccountCommandsTest, LogoutEndsOnlyTheSignInWhoseTokenItRevoked) {
  // The session is taken before logout, so it can be checked against the session that replaces it
  // during the revoke.
  const auto earlier = h.session();
  std::shared_ptr<SignInSession> newer;
  // on_arrival runs while the revoke is at the fake service, so the newer sign-in (device-1,
  // token-1) completes in the middle of the logout.
  service.script("POST", "/api/desktop/revoke", Reply::empty(204).on_arrival([&] {
    h.engine->settings.update([](Settings& s) { s.device_id = "device-1"; });
    (void)h.credentials->write(kService, "device-1", "token-1");
    newer = test::sign_in_as(*h.engine, "token-1");
  }));
  EXPECT_EQ(h.run(logout(*h.engine)), Json(nullptr));
  const auto revoked = service.requests_to("POST", "/api/desktop/revoke");
  ASSERT_EQ(revoked.size(), 1u);
  EXPECT_EQ(revoked[0].header("Authorization"), "Bearer token-0");
  // Only the session whose token was revoked ends, and the newer token, device id and keyring
  // entry all survive.
  EXPECT_TRUE(earlier->ended());
  EXPECT_FALSE(newer->ended());
  EXPECT_EQ(h.token(), "token-1");
  EXPECT_EQ(h.engine->settings.snapshot().device_id, "device-1");
  EXPECT_EQ(vigil::test::read_one(*h.credentials, kService, "device-1").value(), "token-1");
}

// --- profile ----------------------------------------------------------------------------------

TEST_F(AccountCommandsTest, AProfileWritesAccountLookBackCaptureAndPolicy) {
  service.set_default("GET", "/v1/desktop/me", Reply::json(std::string(kMe)));
  ASSERT_TRUE(h.run(refresh_profile(*h.engine, h.session())));
  const Settings s = saved();
  EXPECT_EQ(s.account, (Account{"ada@example.com", std::nullopt, "ws-1", "W"}));
  EXPECT_EQ(s.lookback_days, 30u);
  // Refreshing the profile reopens the collector with the new look-back and turns capture on,
  // because enabled is the boolean true.
  EXPECT_EQ(collector_config(), std::pair(30u, true)) << "reopened with the new look-back";
  EXPECT_EQ(policy(), Json::parse(R"({"enabled":true,"policy":"optional"})"));

  // Policies that do not say the boolean true switch capture off, and are held as sent.
  for (const char* capture : {R"({"enabled":"true"})", R"({"enabled":1})", "{}", "null", "[]"}) {
    SCOPED_TRACE(capture);
    std::string me(kMe);
    // 36 is the length of the original content_capture object, which is swapped for each test
    // value in turn.
    me.replace(me.find(R"({"enabled":true,"policy":"optional"})"), 36, capture);
    service.script("GET", "/v1/desktop/me", Reply::json(me));
    ASSERT_TRUE(h.run(refresh_profile(*h.engine, h.session())));
    EXPECT_EQ(collector_config(), std::pair(30u, false));
    // The policy is stored exactly as the service sent it, even when that value is not an object.
    EXPECT_EQ(policy(), Json::parse(capture));
  }
}

TEST_F(AccountCommandsTest, AProfileThatCannotBeReadOrIsRefusedChangesNothing) {
  const Settings before = h.engine->settings.snapshot();
  // The profile without content_capture and the empty 200 body both count as unreadable, and the
  // 401 has its own message; none of the three changes the settings or stores a policy.
  for (Reply reply :
       {Reply::json(R"({"user":{"email":"a"},"workspace":{"id":"w","name":"W"},"lookback_days":3})"),
        Reply::empty(200), Reply::unauthorized()}) {
    service.script("GET", "/v1/desktop/me", reply);
    auto refreshed = h.run(refresh_profile(*h.engine, h.session()));
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error().message, reply.status == 401
                                             ? "This device was signed out of Harborlume."
                                             : "Harborlume sent an answer this version can't read.");
    EXPECT_EQ(h.engine->settings.snapshot(), before);
    EXPECT_EQ(policy(), std::nullopt);
  }
}

TEST_F(AccountCommandsTest, AFailedReopenLeavesTheSettingsAtTheLookBackInUse) {
  service.set_default("GET", "/v1/desktop/me", Reply::json(std::string(kMe)));
  // The data folder becomes a plain file: the store cannot be opened again there.
  std::filesystem::remove_all(h.dir.path());
  vigil::test::write_file(h.dir.path().parent_path() / h.dir.path().filename(), "");
  auto refreshed = h.run(refresh_profile(*h.engine, h.session()));
  ASSERT_FALSE(refreshed);
  EXPECT_TRUE(refreshed.error().message.starts_with("Local data error: "));
  // The settings stay at 90 days, the look-back the collector is still using, rather than the 30
  // days the profile sent.
  EXPECT_EQ(h.engine->settings.snapshot().lookback_days, 90u);
  EXPECT_EQ(collector_config().first, 90u);
  EXPECT_EQ(policy(), std::nullopt);
  // Removes the plain file left at the data folder's path.
  std::filesystem::remove(h.dir.path());
}

TEST_F(AccountCommandsTest, AProfileThatArrivesAfterASignOutIsNotWritten) {
  service.set_default("GET", "/v1/desktop/me", Reply::json(std::string(kMe)));
  // The refresh waits at the gate with its answer while the device signs out.
  auto held = h.run(pass_sign_in_gate(h.engine->sign_in_gate));
  // use_future lets the test turn the io_context one step at a time and see when the refresh has
  // finished.
  auto refresh = asio::co_spawn(h.io, refresh_profile(*h.engine, h.session()), asio::use_future);
  while (service.requests_to("GET", "/v1/desktop/me").empty()) h.io.run_one_for(10ms);
  // Extra turns let the refresh receive its answer and reach the gate before the sign-out.
  for (int i = 0; i < 20; ++i) h.io.run_one_for(5ms);
  // Signing out while the gate is held means the refresh finds its session ended after leave(), so
  // it fails and writes nothing.
  local_sign_out(*h.engine);
  held.leave();
  while (refresh.wait_for(0s) != std::future_status::ready) h.io.run_one_for(10ms);
  EXPECT_FALSE(refresh.get());
  EXPECT_FALSE(saved().account);
  EXPECT_FALSE(h.engine->settings.snapshot().account);
  EXPECT_EQ(policy(), std::nullopt);
}

// The profile's collector work is queued when a newer sign-in takes the device over with the same
// device id: capture stays as that sign-in left it (off until its own profile says otherwise),
// whatever the earlier sign-in's profile said.
TEST_F(AccountCommandsTest, AProfileOfASignInThatEndedLeavesCaptureAlone) {
  std::promise<void> release;
  // A shared future is needed because the collector job copies it, and every copy waits on the
  // same release.
  std::shared_future<void> released = release.get_future().share();
  service.set_default(
      "GET", "/v1/desktop/me",
      Reply::json(R"({"user":{"email":"ada@example.com"},"workspace":{"id":"ws-1","name":"W"},)"
                  R"("content_capture":{"enabled":true},"lookback_days":90})")
          .on_arrival([&] {
            // Holds the collector thread, so the profile's job waits behind this one.
            h.engine->collector.send([released](Collector&) { released.wait(); });
          }));
  const auto earlier = h.session();
  auto refresh = asio::co_spawn(h.io, refresh_profile(*h.engine, earlier), asio::use_future);
  // The account is written to the settings before the collector job runs, so this marks the point
  // where that job is queued behind the blocked one.
  const auto written = [&] {
    const auto account = h.engine->settings.snapshot().account;
    return account && account->email == "ada@example.com";
  };
  while (!written()) h.io.run_one_for(10ms);
  // The new sign-in keeps device-0, so the device id alone can't show the profile belongs to an
  // older session; the ended session has to.
  test::sign_in_as(*h.engine, "token-1");  // device-0 still
  release.set_value();
  while (refresh.wait_for(0s) != std::future_status::ready) h.io.run_one_for(10ms);
  EXPECT_FALSE(refresh.get());
  // Look-back is 90 either way, so the check that matters is capture staying off despite the
  // profile's enabled true.
  EXPECT_EQ(collector_config(), std::pair(90u, false));
  EXPECT_EQ(policy(), std::nullopt);
}

// --- tool accounts ----------------------------------------------------------------------------

TEST_F(AccountCommandsTest, ToolAccountsAnswerTheServicesListAsItCame) {
  // A list wrapped in "accounts" is unwrapped, while a bare array, an object without "accounts"
  // and a null list are all returned unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"accounts":[{"account_ref":"a","tool":"codex","class":"work"}]})",
       R"([{"account_ref":"a","tool":"codex","class":"work"}])"},
      {R"([{"account_ref":"b"}])", R"([{"account_ref":"b"}])"},
      {"{}", "{}"},
      {R"({"accounts":null})", "null"},
  };
  for (const auto& [sent, answered] : cases) {
    service.script("GET", "/v1/desktop/tool-accounts", Reply::json(sent));
    auto answer = h.run(tool_accounts(*h.engine));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->dump(), answered);
  }
  // Listing reads the accounts without filling the session's personal set, which stays unset.
  EXPECT_EQ(h.session()->personal_accounts(), std::nullopt) << "listing refreshes nothing";

  service.script("GET", "/v1/desktop/tool-accounts", Reply::unauthorized());
  // A 401 signs the device out, and the next call answers from the local state without making
  // another request.
  EXPECT_EQ(error_of(h.run(tool_accounts(*h.engine))), "You're signed out.");
  EXPECT_TRUE(signed_out());
  const auto sent = service.requests().size();
  EXPECT_EQ(error_of(h.run(tool_accounts(*h.engine))), "You're signed out.");
  EXPECT_EQ(service.requests().size(), sent);
}

TEST_F(AccountCommandsTest, AClassChangeIsCheckedSentAndFollowedByARefresh) {
  struct Bad {
    std::string ref, cls;
    std::string_view text;
  };
  // Class must be exactly "work" or "personal"; the reference must be 1 to 200 characters and is
  // refused for dots, slashes, spaces and non-ASCII. The second row shows the class is checked
  // before the reference.
  const Bad bad[] = {{"a", "", "Unknown class"},         {"a.b", "Work", "Unknown class"},
                     {"", "work", "Unknown account"},    {std::string(201, 'a'), "work", "Unknown account"},
                     {"a.b", "work", "Unknown account"}, {"a/b", "personal", "Unknown account"},
                     {"a b", "work", "Unknown account"}, {"caf\xC3\xA9", "work", "Unknown account"}};
  for (const Bad& b : bad) EXPECT_EQ(error_of(h.run(set_account_class(*h.engine, b.ref, b.cls))), b.text);
  // Bad input is refused before any request is sent.
  EXPECT_TRUE(service.requests().empty());

  // The list after the change includes a bare 7 and an entry without account_ref; the personal set
  // takes only the "p1" entry from it.
  service.set_default("GET", "/v1/desktop/tool-accounts",
                      Reply::json(R"({"accounts":[{"account_ref":"p1","class":"personal"},)"
                                  R"({"account_ref":"w1","class":"work"},7,{"class":"personal"}]})"));
  // 200 characters is the longest reference accepted, next to the 201-character one refused above.
  const std::string ref(200, 'x');
  EXPECT_EQ(h.run(set_account_class(*h.engine, ref, "personal")), Json(nullptr));
  const auto put = service.requests_to("PUT", "/v1/desktop/tool-accounts/" + ref);
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].body, R"({"class":"personal"})");
  // The service's list, and the account the service has just taken as personal.
  EXPECT_EQ(h.session()->personal_accounts(), (std::set<std::string>{"p1", ref}));

  service.script("PUT", "/v1/desktop/tool-accounts/locked", Reply::refused(403, "locked_by_admin"));
  EXPECT_EQ(error_of(h.run(set_account_class(*h.engine, "locked", "personal"))),
            "Your admin set this account to work, so it can't be changed here.");
  // Two list requests so far: one after the successful change and one after this refusal.
  EXPECT_EQ(service.requests_to("GET", "/v1/desktop/tool-accounts").size(), 2u)
      << "refreshed after a refusal too";

  service.script("PUT", "/v1/desktop/tool-accounts/gone", Reply::unauthorized());
  EXPECT_EQ(error_of(h.run(set_account_class(*h.engine, "gone", "work"))), "You're signed out.");
  EXPECT_TRUE(signed_out());
  // After the sign-out, even a valid reference and class get the signed-out answer.
  EXPECT_EQ(error_of(h.run(set_account_class(*h.engine, "a", "work"))), "You're signed out.");
}

// --- content capture --------------------------------------------------------------------------

TEST_F(AccountCommandsTest, AContentChangeAppliesTheAnswerThenRefreshesAndPublishes) {
  service.set_default("GET", "/v1/desktop/me", Reply::json(std::string(kMe)));
  const int before = h.publications.load();
  // The preference is sent as {"enabled":bool}; the answer is applied and published, then the
  // profile is refreshed and published again.
  EXPECT_EQ(h.run(set_content_preference(*h.engine, true)), Json(nullptr));
  EXPECT_EQ(service.requests_to("PUT", "/v1/desktop/content-preference").at(0).body, R"({"enabled":true})");
  EXPECT_EQ(h.publications.load() - before, 2) << "once for the answer, once after the refresh";
  // The policy from the refreshed profile replaces the one taken from the PUT answer.
  EXPECT_EQ(policy(), Json::parse(R"({"enabled":true,"policy":"optional"})")) << "the profile's policy last";
  EXPECT_EQ(service.requests_to("GET", "/v1/desktop/me").size(), 1u);

  // An answer without content_capture is the policy whole.
  service.script("DELETE", "/v1/desktop/content-exemption",
                 Reply::json(R"({"enabled":false,"policy":"required"})"));
  // The refresh fails with 503, yet the withdrawal still answers null and keeps the policy from
  // the DELETE answer.
  service.script("GET", "/v1/desktop/me", Reply::problem(503));
  EXPECT_EQ(h.run(withdraw_exemption(*h.engine)), Json(nullptr));
  EXPECT_EQ(policy(), Json::parse(R"({"enabled":false,"policy":"required"})"));
}

TEST_F(AccountCommandsTest, ARefusedContentChangeAnswersItsOwnSentence) {
  service.set_default("GET", "/v1/desktop/me", Reply::json(std::string(kMe)));
  struct Case {
    Reply reply;
    std::string_view text;
  };
  // Only an exact status and code pair gets a special sentence; a 400 whose text merely mentions
  // those words gets the generic refusal.
  const Case cases[] = {
      {Reply::refused(403, "policy_locked"),
       "Your workspace admin changed the policy, so this setting can't be changed here. It's been "
       "refreshed."},
      {Reply::refused(409, "exists"), "There is already a request or exemption. It's been refreshed."},
      {Reply::refused(403, "something_else"), "Harborlume refused the request (403 something_else)."},
      {Reply::refused(400, "has 409 and policy_locked in it"),
       "Harborlume refused the request (400 has 409 and policy_locked in it)."},
      {Reply::unauthorized(), "This device was signed out of Harborlume."},
  };
  for (const Case& c : cases) {
    service.script("POST", "/v1/desktop/content-exemption", c.reply);
    const auto refreshes = service.requests_to("GET", "/v1/desktop/me").size();
    EXPECT_EQ(error_of(h.run(request_exemption(*h.engine, "please"))), c.text);
    // Every attempt refreshes the profile once, whether the request was refused or met a 401.
    EXPECT_EQ(service.requests_to("GET", "/v1/desktop/me").size(), refreshes + 1);
  }
  // After the exemption's 401 the profile refresh still succeeded, so the device stays signed in
  // with token-0.
  EXPECT_EQ(h.token(), "token-0") << "the profile still answered";
}

TEST_F(AccountCommandsTest, AnExemptionReasonIsTrimmedCutAndNeverEmpty) {
  // A no-break space counts as blank like ASCII whitespace, so no request is sent.
  EXPECT_EQ(error_of(h.run(request_exemption(*h.engine, " \n\t\u00A0 "))),
            "Add a short reason for your admin.");
  EXPECT_TRUE(service.requests().empty());
  const std::string letters(600, 'r');
  // The leading spaces are trimmed and the 600 letters cut to 500 before sending.
  EXPECT_EQ(h.run(request_exemption(*h.engine, "   " + letters)), Json(nullptr));
  EXPECT_EQ(Json::parse(service.requests_to("POST", "/v1/desktop/content-exemption").at(0).body)["reason"],
            letters.substr(0, 500));
  // Trimming keeps the non-ASCII letter intact.
  EXPECT_EQ(exemption_reason("  é  "), "é");

  local_sign_out(*h.engine);
  // The reason is checked before the sign-in, so a blank reason still gets the reason message
  // after a sign-out.
  EXPECT_EQ(error_of(h.run(request_exemption(*h.engine, "  "))), "Add a short reason for your admin.");
  EXPECT_EQ(error_of(h.run(request_exemption(*h.engine, "why"))), "You're signed out.");
  EXPECT_EQ(error_of(h.run(set_content_preference(*h.engine, false))), "You're signed out.");
}

TEST_F(AccountCommandsTest, AProfileRefreshThatMeetsA401SignsOutAfterASuccessfulChange) {
  service.script("GET", "/v1/desktop/me", Reply::unauthorized());
  // The change itself succeeded and answers null; the 401 from the refresh after it is what signs
  // the device out.
  EXPECT_EQ(h.run(set_content_preference(*h.engine, false)), Json(nullptr));
  EXPECT_TRUE(signed_out());
  EXPECT_EQ(policy(), std::nullopt);
}

// --- nothing of the token is left after a sign-out ---------------------------------------------

TEST_F(AccountCommandsTest, AfterSignOutNoFileOfTheDataFolderHoldsTheToken) {
  service.set_default("GET", "/v1/desktop/me", Reply::json(std::string(kMe)));
  // The profile refresh is done first so the data folder holds settings and store files before the
  // scan.
  ASSERT_TRUE(h.run(refresh_profile(*h.engine, h.session())));
  EXPECT_EQ(h.run(logout(*h.engine)), Json(nullptr));
  EXPECT_EQ(h.token(), std::nullopt);
  EXPECT_EQ(vigil::test::read_one(*h.credentials, kService, "device-0").value(), std::nullopt);
  // Every regular file under the data folder, at any depth, is read whole and searched for the
  // token text.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(h.dir.path())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("token-0"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace vigil::app::test
