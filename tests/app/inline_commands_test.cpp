// The dispatcher's inline commands against a real engine: how their arguments are read, what
// each changes, and in which order it saves, publishes and wakes the sync loop.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/api/http_client.hpp"
#include "app/context/app_context.hpp"
#include "app/shell/application.hpp"
#include "app/shell/backend.hpp"
#include "app/shell/commands.hpp"
#include "app/sync/loop_receive.hpp"
#include "app/sync/status_snapshot.hpp"
#include "engine_harness.hpp"

namespace vigil::app {
namespace {

// Fixture wiring an Application to a real engine. Members are built in declaration order, so
// runtime_ and context_ exist before app_ takes references to them. h_ is default-built before
// app_ as well, because it is declared earlier even though the initializer list leaves it out.
class InlineCommandsTest : public ::testing::Test {
 protected:
  InlineCommandsTest()
      : runtime_(*Backend::create({.workers = 1, .blocking_threads = 1}, {})),
        context_(context::build_app_context(context::compiled_assets())),
        app_(context_, *runtime_) {
    // Commands are registered and the harness engine is adopted before any test body runs, so
    // every call() below dispatches against that engine.
    register_shell_commands(app_.commands(), app_);
    app_.backend().adopt(h_.engine, nullptr);
  }

  // The answer of one inline call: JSON text or the error.
  Result<std::string> call(const std::string& name, Json args = Json::object()) {
    // The reply callback fills answer. The test requires it to be filled inside dispatch. If it is
    // not, call() returns an internal "no answer" error, so the assertions that follow fail
    // instead of reading an empty optional.
    std::optional<Result<std::string>> answer;
    context::CommandCall c(name, std::move(args),
                           context::CommandReply([&](Result<std::string> a) { answer = std::move(a); }));
    // A false return from dispatch fails the test and names the command.
    EXPECT_TRUE(app_.commands().dispatch(c)) << name;
    EXPECT_TRUE(answer.has_value()) << name << " answers before dispatch returns";
    return answer.value_or(fail(ErrorKind::internal, "no answer"));
  }

  std::unique_ptr<Backend> runtime_;
  context::AppContext context_;
  test::EngineHarness h_;
  Application app_;
};

// Each bad argument set is answered with an error that names the key and the command. Keys are
// matched case-sensitively ("Paused" counts as missing). A string "true" or an integer 1 is not
// taken for a boolean. A JSON array counts as a missing key. Theme names are case-sensitive, so
// "Dark" is unknown. set_server is refused even with both keys present.
TEST_F(InlineCommandsTest, ArgumentsAreReadByKeyAndTheFirstBadOneAnswers) {
  const struct {
    const char* command;
    const char* args;
    const char* error;
  } cases[] = {
      {"set_theme", "{}",
       "invalid args `theme` for command `set_theme`: command set_theme missing required key theme"},
      {"set_theme", R"({"theme":null})",
       "invalid args `theme` for command `set_theme`: invalid type: null, expected a string"},
      {"set_theme", R"({"theme":"Dark"})", "Unknown theme"},
      {"set_theme", R"({"theme":""})", "Unknown theme"},
      {"set_paused", R"({"paused":"true"})",
       "invalid args `paused` for command `set_paused`: invalid type: string \"true\", expected a boolean"},
      {"set_paused", R"({"Paused":true})",
       "invalid args `paused` for command `set_paused`: command set_paused missing required key paused"},
      {"set_autostart", R"({"enabled":1})",
       "invalid args `enabled` for command `set_autostart`: invalid type: integer `1`, expected a boolean"},
      {"set_auto_update", "[]",
       "invalid args `enabled` for command `set_auto_update`: command set_auto_update missing required key "
       "enabled"},
      {"set_server", R"({"dashboard":"https://x.example"})",
       "invalid args `ingest` for command `set_server`: command set_server missing required key ingest"},
      {"set_server", R"({"dashboard":"https://x.example","ingest":"https://y.example"})",
       "Not available in this build."},
  };
  // The snapshot is taken before the loop so the end of the test can show that no refused call
  // changed any setting.
  const Settings before = h_.engine->settings.snapshot();
  for (const auto& c : cases) {
    auto answer = call(c.command, Json::parse(c.args));
    // An ASSERT inside the loop ends the whole test at the first case that unexpectedly succeeds,
    // so later cases are not reported.
    ASSERT_FALSE(answer.has_value()) << c.command << " " << c.args;
    EXPECT_EQ(answer.error().message, c.error) << c.command << " " << c.args;
  }
  EXPECT_EQ(h_.engine->settings.snapshot(), before) << "nothing changed";
  EXPECT_EQ(h_.publications.load(), 0) << "nothing published";
}

TEST_F(InlineCommandsTest, SettingCommandsSaveThenPublishAndWakeTheLoopWhereTheyShould) {
  // read_settings right after each call shows the save is already on disk when the answer arrives,
  // before the test checks the publication count.
  ASSERT_EQ(call("set_theme", {{"theme", "dark"}}), "null");
  EXPECT_EQ(read_settings(h_.dir.path()).theme, "dark");
  EXPECT_EQ(h_.publications.load(), 1);

  ASSERT_EQ(call("set_auto_update", {{"enabled", false}}), "null");
  EXPECT_FALSE(read_settings(h_.dir.path()).auto_update);

  ASSERT_EQ(call("set_paused", {{"paused", true}}), "null");
  EXPECT_TRUE(read_settings(h_.dir.path()).paused);
  ASSERT_EQ(call("set_paused", {{"paused", false}}), "null") << "resuming asks for a pass";
  ASSERT_EQ(call("give_consent"), "null");
  EXPECT_TRUE(read_settings(h_.dir.path()).consent_given);
  ASSERT_EQ(call("sync_now", {{"ignored", 1}}), "null");
  // The six calls since the start give five publications, so one of them publishes nothing.
  EXPECT_EQ(h_.publications.load(), 5);
  // Three sync_now wake-ups were queued by the calls above. Running receive on the harness reads
  // them back one at a time, in order.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(h_.run(receive(*h_.loop)), LoopMessage::sync_now);

  // cancel_login calls off every sign-in in progress; a second call finds none.
  int cancelled = 0;
  // Two sign-ins are entered, each with a waker that counts. The first cancel_login fires both
  // wakers. The second finds none in progress, so the count stays at 2.
  const auto first = h_.engine->login_cancel.enter();
  const auto second = h_.engine->login_cancel.enter();
  first->set_waker([&] { ++cancelled; });
  second->set_waker([&] { ++cancelled; });
  ASSERT_EQ(call("cancel_login"), "null");
  ASSERT_EQ(call("cancel_login"), "null");
  EXPECT_EQ(cancelled, 2);
  EXPECT_EQ(h_.engine->login_cancel.in_progress(), 0u);
}

// get_state must answer exactly the text that serialize_status_snapshot produces for the same
// engine. A fresh harness engine reports the phase logged_out.
TEST_F(InlineCommandsTest, GetStateAnswersTheSnapshotsOwnText) {
  auto answer = call("get_state");
  ASSERT_TRUE(answer);
  const std::string direct = serialize_status_snapshot(build_status_snapshot(*h_.engine));
  EXPECT_EQ(*answer, direct) << "byte for byte what the state event carries";
  EXPECT_EQ(Json::parse(*answer)["phase"], "logged_out");
}

}  // namespace
}  // namespace vigil::app
