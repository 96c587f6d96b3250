// The account commands as the page reaches them: registered in the command table's rows, their
// arguments read by key before anything runs, their bodies run as tasks on the run time.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>

#include "app/api/http_client.hpp"
#include "app/context/app_context.hpp"
#include "app/shell/account_commands.hpp"
#include "app/shell/application.hpp"
#include "app/shell/backend.hpp"
#include "engine_harness.hpp"

namespace vigil::app {
namespace {

// Builds a real Application over a one-worker backend and the compiled assets, registers only the
// account commands, and gives it the harness's engine, so each call runs the command's own body.
class AccountCommandsRegistered : public ::testing::Test {
 protected:
  AccountCommandsRegistered()
      : runtime_(*Backend::create({.workers = 1, .blocking_threads = 1}, {})),
        context_(context::build_app_context(context::compiled_assets())),
        app_(context_, *runtime_) {
    register_account_commands(app_.commands(), app_, SignInDeps{});
    app_.backend().adopt(h_.engine, nullptr);
  }

  // The answer of one call, whenever it comes: JSON text or the error's sentence.
  std::string call(const std::string& name, Json args = Json::object()) {
    // Shared so the reply, which a task may keep after this method has given up waiting, still has
    // a live promise to fulfil.
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto answer = promise->get_future();
    context::CommandCall c(name, std::move(args), context::CommandReply([promise](Result<std::string> a) {
                             promise->set_value(std::move(a));
                           }));
    EXPECT_TRUE(app_.commands().dispatch(c)) << name;
    // A reply that never comes costs 30 seconds and shows as "(no answer)" rather than hanging the
    // test.
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "(no answer)";
    auto got = answer.get();
    return got ? *got : got.error().message;
  }

  // Declared first so it is destroyed last: app_ is built from it and is destroyed before it.
  std::unique_ptr<Backend> runtime_;
  context::AppContext context_;
  test::EngineHarness h_;
  Application app_;
};

TEST_F(AccountCommandsRegistered, EveryRowHasItsBodyAndReadsItsArgumentsFirst) {
  for (const char* name : {"login", "logout", "tool_accounts", "set_account_class", "set_content_preference",
                           "request_exemption", "withdraw_exemption"}) {
    EXPECT_TRUE(app_.commands().contains(name)) << name;
  }
  // Arguments are checked by key before the body runs, so the missing accountRef is reported even
  // though class is present.
  EXPECT_EQ(call("set_account_class", {{"class", "work"}}),
            "invalid args `accountRef` for command `set_account_class`: command set_account_class missing "
            "required key accountRef");
  EXPECT_EQ(
      call("set_content_preference", {{"enabled", "yes"}}),
      "invalid args `enabled` for command `set_content_preference`: invalid type: string \"yes\", expected "
      "a boolean");
  // With well-formed arguments the body itself runs, and its own check rejects "Work".
  EXPECT_EQ(call("set_account_class", {{"accountRef", "a"}, {"class", "Work"}}), "Unknown class");
  EXPECT_EQ(call("request_exemption", {{"reason", "  "}}), "Add a short reason for your admin.");
  // The harness's engine has no sign-in, so the commands that need one answer with the signed-out
  // sentence, while logout still succeeds with JSON null.
  EXPECT_EQ(call("tool_accounts"), "You're signed out.");
  EXPECT_EQ(call("withdraw_exemption"), "You're signed out.");
  EXPECT_EQ(call("logout"), "null");
}

}  // namespace
}  // namespace vigil::app
