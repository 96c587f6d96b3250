// The `claude_hook` and `set_claude_hook` commands through the command registry: their JSON
// answers, their argument check and what a crashed or dropped job answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/local/claude_hook_commands.hpp"
#include "base/panic.hpp"
#include "support/temp_dir.hpp"

namespace vigil::app::local {
namespace {

namespace fs = std::filesystem;

// The constructor creates the claude folder so the settings path has a parent. It silences the
// panic hook because one test makes a job panic. The destructor puts the default hook back.
class ClaudeHookCommands : public ::testing::Test {
 protected:
  ClaudeHookCommands() {
    fs::create_directories(dir_ / "claude");
    set_panic_hook([](const PanicInfo&) {});  // the crash below is expected
  }
  ~ClaudeHookCommands() override { set_panic_hook(default_panic_hook); }

  // Each call builds a fresh registry and hook. claude_settings copies settings_ at that moment,
  // so a test that reassigns settings_ changes the next call. post_blocking queues jobs, or drops
  // them when run_jobs_ is false. Queued jobs run on this thread after dispatch returns, so the
  // answer may come from a job.
  Result<std::string> call(const std::string& name, const Json& args) {
    context::CommandRegistry registry;
    register_claude_hook_commands(
        registry,
        {.data_dir = [this] { return dir_ / "data"; },
         .post_blocking =
             [this](std::function<void()> job) {
               if (run_jobs_) jobs_.push_back(std::move(job));
             },
         .hook = std::make_shared<ClaudeHook>(HookPlaces{
             .claude_settings = settings_, .executable = [] { return Result<fs::path>("/opt/vigil"); }})});
    std::optional<Result<std::string>> answer;
    context::CommandCall c(name, args,
                           context::CommandReply([&](Result<std::string> r) { answer = std::move(r); }));
    EXPECT_TRUE(registry.dispatch(c));
    for (auto& job : jobs_) job();
    jobs_.clear();
    if (!answer) return fail(ErrorKind::internal, "no answer");
    return *answer;
  }

  test::TempDir dir_;
  // By default the settings live in dir_/claude/settings.json. Tests swap in an empty path to
  // stand for no Claude Code, or a function that panics.
  std::function<std::optional<fs::path>()> settings_ = [this] {
    return std::optional(dir_ / "claude" / "settings.json");
  };
  bool run_jobs_ = true;
  std::vector<std::function<void()>> jobs_;
};

TEST_F(ClaudeHookCommands, AnswerTheStatusAsJson) {
  // detected is true once a settings path is given, even before the file exists. set_claude_hook
  // answers the new status, and extra keys such as "other" are ignored.
  EXPECT_EQ(call("claude_hook", Json::object()), R"({"detected":true,"on":false})");
  EXPECT_EQ(call("set_claude_hook", Json::object({{"enabled", true}})), R"({"detected":true,"on":true})");
  EXPECT_EQ(call("claude_hook", Json::object()), R"({"detected":true,"on":true})");
  EXPECT_EQ(call("set_claude_hook", Json::object({{"enabled", false}, {"other", 1}})),
            R"({"detected":true,"on":false})");

  settings_ = [] { return std::optional<fs::path>(); };
  // With no settings path, the status reports nothing detected and turning on is refused with
  // kNoClaudeCode.
  EXPECT_EQ(call("claude_hook", Json::object()), R"({"detected":false,"on":false})");
  EXPECT_EQ(call("set_claude_hook", Json::object({{"enabled", true}})).error().message, kNoClaudeCode);
}

// Where the hook's files would fail the rule their readers hold them to (here a copy of the
// settings that others may write), claude_hook says why the switch can't turn it on, and
// set_claude_hook is refused with that sentence, changing nothing.
TEST_F(ClaudeHookCommands, SayWhyTheHookCantGoIn) {
  // A backup copy writable by others blocks the hook. The status gains a "blocked" member, and
  // turning on is refused with the same sentence.
  const fs::path backup = dir_ / "data" / "claude-settings.backup.json";
  test::write_file(backup, "{}");
  fs::permissions(backup, fs::perms(0666));
  const std::string why =
      "Vigil can't add its status-line hook to Claude Code: it would keep a copy of Claude "
      "Code's settings in " +
      backup.string() +
      ", which other users may write to (mode 0666), and Vigil never runs or puts back "
      "what another user could have changed. Nothing was changed: Claude Code's settings "
      "are as they were. Run chmod go-w " +
      backup.string() + ", then turn this on.";
  EXPECT_EQ(call("claude_hook", Json::object()),
            Json::object({{"detected", true}, {"on", false}, {"blocked", why}}).dump());
  const auto refused = call("set_claude_hook", Json::object({{"enabled", true}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, why);
  // The refusal writes nothing: neither Claude Code's settings nor the hook file are created.
  EXPECT_FALSE(fs::exists(dir_ / "claude" / "settings.json"));
  EXPECT_FALSE(fs::exists(dir_ / "data" / "claude-statusline.json"));

  // After the mode is narrowed to 0600, "blocked" disappears and turning on succeeds.
  fs::permissions(backup, fs::perms(0600));
  EXPECT_EQ(call("claude_hook", Json::object()), R"({"detected":true,"on":false})");
  EXPECT_EQ(call("set_claude_hook", Json::object({{"enabled", true}})), R"({"detected":true,"on":true})");
}

// A missing or non-boolean enabled is refused before any file is touched.
TEST_F(ClaudeHookCommands, SetClaudeHookNeedsABooleanEnabled) {
  EXPECT_EQ(call("set_claude_hook", Json::object()).error().message,
            "invalid args `enabled` for command `set_claude_hook`: command set_claude_hook missing required "
            "key enabled");
  EXPECT_EQ(call("set_claude_hook", Json::object({{"enabled", "yes"}})).error().message,
            "invalid args `enabled` for command `set_claude_hook`: invalid type: string \"yes\", expected a "
            "boolean");
  EXPECT_FALSE(fs::exists(dir_ / "claude" / "settings.json"));
}

TEST_F(ClaudeHookCommands, ACrashedOrDroppedJobStillAnswers) {
  // A panicking settings lookup gives the panic text for claude_hook, but only the general
  // sentence for set_claude_hook.
  settings_ = []() -> std::optional<fs::path> { panic("boom"); };
  EXPECT_EQ(call("claude_hook", Json::object()).error().message, "the claude_hook job panicked: boom");
  EXPECT_EQ(call("set_claude_hook", Json::object({{"enabled", true}})).error().message,
            "Something went wrong reading local data.");

  // Jobs are now dropped without ever running, yet both commands still answer with the general
  // sentence by the time call() checks.
  run_jobs_ = false;
  EXPECT_EQ(call("claude_hook", Json::object()).error().message, "Something went wrong reading local data.");
  EXPECT_EQ(call("set_claude_hook", Json::object({{"enabled", true}})).error().message,
            "Something went wrong reading local data.");
}

}  // namespace
}  // namespace vigil::app::local
