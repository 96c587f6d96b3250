/*
 * Drives the usage_limits command through a real command registry, the same way a page call
 * reaches it. The call is dispatched, the command's job is queued by a pool the test controls, the
 * queued jobs run once dispatch returns, and the reply is captured. The tests cover a plain answer
 * from an opened store, the view's error text when no store exists, and the crash sentence when
 * the job panics or is dropped without running.
 */
#include "app/local/limits_commands.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/panic.hpp"
#include "collector/store.hpp"
#include "support/temp_dir.hpp"

namespace vigil::app::local {
namespace {

// Registers usage_limits with the given pool and roots, calls it once and hands back its answer.
class UsageLimitsCommand : public ::testing::Test {
 protected:
  // The codex probe passed here returns nothing, so only the store and the roots decide the
  // answer.
  Result<std::string> call(
      PostBlocking post, std::function<ToolRoots()> roots = [] { return ToolRoots{}; }) {
    context::CommandRegistry registry;
    register_limits_commands(
        registry,
        {.data_dir = [this] { return dir_.path(); },
         .post_blocking = std::move(post),
         .sources = {.codex = std::make_shared<CodexProbeCache>([](std::int64_t) { return std::nullopt; }),
                     .roots = std::move(roots)}});
    std::optional<Result<std::string>> answer;
    context::CommandCall call("usage_limits", Json::object(),
                              context::CommandReply([&](Result<std::string> r) { answer = std::move(r); }));
    EXPECT_TRUE(registry.dispatch(call));
    // Queued jobs run only after dispatch has returned, the way a separate pool would run them.
    // "no answer" is reported only when no reply arrived by either route.
    for (auto& job : jobs_) job();
    jobs_.clear();
    if (!answer) return fail(ErrorKind::internal, "no answer");
    return *answer;
  }

  void create_store() {
    CollectorConfig config;
    config.data_dir = dir_.path();
    config.roots = ToolRoots{};
    // Creates the store in the test folder. A test that skips this gets the view's "couldn't be
    // opened" error instead.
    ASSERT_TRUE(open_store(config));
  }

  // A pool that runs its jobs once the call has been dispatched.
  PostBlocking pool() {
    return [this](std::function<void()> job) { jobs_.push_back(std::move(job)); };
  }

  test::TempDir dir_;
  std::vector<std::function<void()>> jobs_;
};

TEST_F(UsageLimitsCommand, AnswersTheViewFromTheBlockingPool) {
  create_store();
  EXPECT_EQ(call(pool()), Result<std::string>("[]"));
}

TEST_F(UsageLimitsCommand, AnswersTheViewsErrorText) {
  const auto answer = call(pool());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "Vigil's local data couldn't be opened.");
}

TEST_F(UsageLimitsCommand, AJobThatPanicsOrNeverRunsAnswersTheCrashSentence) {
  create_store();
  std::vector<PanicInfo> panics;
  set_panic_hook([&](const PanicInfo& info) { panics.push_back(info); });
  // The roots callback panics inside the job. The hook records the panic instead of the default
  // handling and is put back before any assertion can end the test early.
  const auto crashed = call(pool(), []() -> ToolRoots { panic("roots broke"); });
  set_panic_hook(default_panic_hook);
  ASSERT_FALSE(crashed);
  EXPECT_EQ(crashed.error().message, "Something went wrong reading local data.");
  ASSERT_EQ(panics.size(), 1u);
  EXPECT_EQ(panics[0].payload, "roots broke");

  // This pool throws the job away without running it, and the command must still answer with the
  // same sentence.
  const auto dropped = call([](std::function<void()>) {});
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().message, "Something went wrong reading local data.");
}

}  // namespace
}  // namespace vigil::app::local
