/*
 * Tests the command registry that routes the page's calls by name: what it refuses to register,
 * what it answers for table rows with no body, how inline and task bodies answer, that the access
 * gate grants exactly the table's names, and the shell's bridge commands. The call helper drives
 * every case the same way. It builds a call whose reply writes into a shared result, dispatches
 * it, and reads whatever the reply left.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "app/api/http_client.hpp"
#include "app/context/app_context.hpp"
#include "app/context/command_registry.hpp"
#include "app/context/permissions.hpp"
#include "app/shell/application.hpp"
#include "app/shell/backend.hpp"
#include "app/shell/commands.hpp"
#include "base/panic.hpp"

namespace vigil::app {
namespace {

using context::CommandCall;
using context::CommandHandler;
using context::CommandRegistry;
using context::CommandReply;
using context::inline_command;
using context::task_command;

// One call through the registry: nothing when the registry does not know the name, else the
// answer (a handler that has not answered yet shows as the error "no answer").
std::optional<Result<std::string>> call(const CommandRegistry& registry, const std::string& name,
                                        Json args = Json::object()) {
  // Prefilled so that a task body which keeps the call without answering shows as this error
  // instead of an empty result.
  auto answer = std::make_shared<Result<std::string>>(fail(ErrorKind::internal, "no answer"));
  CommandCall c(name, std::move(args),
                CommandReply([answer](Result<std::string> a) { *answer = std::move(a); }));
  // A false dispatch means the name was not routed; whatever is in the answer is then dropped.
  if (!registry.dispatch(c)) return std::nullopt;
  return *answer;
}

CommandHandler answers_null() {
  return inline_command([](const Json&) -> Result<Json> { return Json(nullptr); });
}

TEST(CommandRegistry, RegisteringOutsideTheTableOrAgainstItIsAPanic) {
  struct Case {
    std::string what, name;
    CommandHandler handler;
  };
  // Each case breaks one rule of add: the name must be a row of the table in exact case and
  // granted to the page, the handler's kind must match the row's, and it needs a body.
  const Case cases[] = {
      {"unknown name", "no_such_command", answers_null()},
      {"name differing in case", "Get_state", answers_null()},
      {"plugin command the page is not granted", "plugin:event|emit", answers_null()},
      {"task command registered inline", "login", answers_null()},
      {"inline command registered as a task", "get_state", task_command([](CommandCall) {})},
      {"no body", "get_state", CommandHandler{context::CommandRun::inline_call, nullptr}},
  };
  for (const auto& c : cases) {
    // A fresh registry per case, so that one case's add can never make a later case's add a
    // duplicate.
    CommandRegistry registry;
    EXPECT_THROW(registry.add(c.name, c.handler), Panic) << c.what;
    // A refused add leaves nothing behind.
    EXPECT_FALSE(registry.contains(c.name)) << c.what;
  }
  CommandRegistry registry;
  registry.add("get_state", answers_null());
  // Adding the same name twice panics too.
  EXPECT_THROW(registry.add("get_state", answers_null()), Panic);
}

TEST(CommandRegistry, EveryTableCommandWithoutABodyAnswersThatItIsNotAvailableYet) {
  // An empty registry still answers every table row, with an error that names the command.
  const CommandRegistry registry;
  for (const auto& row : context::kCommands) {
    const std::string name(row.name);
    auto answer = call(registry, name);
    ASSERT_TRUE(answer.has_value()) << name;
    ASSERT_FALSE(answer->has_value()) << name;
    EXPECT_EQ(answer->error().message, name + " isn't available in this build yet.");
  }
  EXPECT_EQ(context::not_available_message("stats_models"),
            "stats_models isn't available in this build yet.");
}

TEST(CommandRegistry, DispatchesToTheRegisteredBodyAndLeavesUnknownCallsUntouched) {
  CommandRegistry registry;
  registry.add("set_theme", inline_command([](const Json& args) -> Result<Json> {
                 if (args.value("theme", "") == "dark") return Json(nullptr);
                 return fail(ErrorKind::invalid_input, "Unknown theme");
               }));
  std::optional<CommandCall> started;
  registry.add("usage_limits", task_command([&](CommandCall c) { started.emplace(std::move(c)); }));

  EXPECT_TRUE(registry.contains("set_theme"));
  EXPECT_FALSE(registry.contains("get_state"));
  // The inline body's Json result comes back as text, so JSON null arrives as "null".
  EXPECT_EQ(call(registry, "set_theme", {{"theme", "dark"}}), Result<std::string>("null"));
  EXPECT_EQ(call(registry, "set_theme", {{"theme", "Dark"}}),
            Result<std::string>(fail(ErrorKind::invalid_input, "Unknown theme")));

  // A task's body takes the call over and answers when its work ends.
  EXPECT_EQ(call(registry, "usage_limits"), Result<std::string>(fail(ErrorKind::internal, "no answer")));
  // The task received the call itself, with its name intact.
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(started->name(), "usage_limits");

  bool answered = false;
  CommandCall unknown("no_such_command", Json::object(),
                      CommandReply([&](Result<std::string>) { answered = true; }));
  // An unknown name is not consumed: dispatch returns false and leaves the call, name and reply,
  // usable.
  EXPECT_FALSE(registry.dispatch(unknown));
  EXPECT_EQ(unknown.name(), "no_such_command");
  unknown.reply().ok(Json(nullptr));  // the caller still holds the call and answers it itself
  EXPECT_TRUE(answered);
}

TEST(CommandTable, TheGateGrantsExactlyTheCommandsOfTheTable) {
  std::set<std::string> table;
  for (const auto& row : context::kCommands) table.emplace(row.name);
  std::set<std::string> granted;
  // Collects every command the access tables allow, to compare with the table's rows in both
  // directions.
  for (const auto& [command, grants] : context::build_access_tables().access.allowed) granted.insert(command);
  EXPECT_EQ(granted, table);
  // Every name the app itself uses must be a table row.
  for (const auto& name : context::app_command_names()) EXPECT_TRUE(table.contains(name)) << name;
}

TEST(ShellCommands, TheBridgeCallsAnswerThroughTheRegistry) {
  // A real backend and application, but only the shell commands are registered, so other rows fall
  // through to the registry's default answer.
  auto runtime = Backend::create({.workers = 1, .blocking_threads = 1}, {});
  ASSERT_TRUE(runtime);
  const auto app_context = context::build_app_context(context::compiled_assets());
  Application app(app_context, **runtime);
  register_shell_commands(app.commands(), app);

  struct Case {
    std::string command;
    Json args;
    Result<std::string> answer;
  };
  const Case cases[] = {
      {"plugin:event|listen", {{"event", "state"}}, "null"},
      {"plugin:event|unlisten", {{"event", "state"}}, "null"},
      {"plugin:event|listen", Json::object(),
       fail(ErrorKind::invalid_input,
            "invalid args `event` for command `listen`: command listen missing required key event")},
      {"plugin:event|unlisten",
       {{"event", 7}},
       fail(ErrorKind::invalid_input,
            "invalid args `event` for command `unlisten`: invalid type: integer `7`, expected a string")},
      // No window is open: nothing to move.
      {"plugin:window|start_dragging", Json::object(), "null"},
      // Before setup registered the engine.
      {"get_state", Json::object(),
       fail(ErrorKind::internal,
            "state not managed for field `e` on command `get_state`. You must call `.manage()` before using "
            "this command")},
      {"login", Json::object(), fail(ErrorKind::not_found, "login isn't available in this build yet.")},
  };
  for (const auto& c : cases) {
    // Wrapping the expected answer in std::optional also checks that each dispatch was routed.
    EXPECT_EQ(call(app.commands(), c.command, c.args), std::optional(c.answer)) << c.command << " " << c.args;
  }
  // plugin:event|emit is not a table row, so dispatch does not route it.
  EXPECT_FALSE(call(app.commands(), "plugin:event|emit").has_value());
}

}  // namespace
}  // namespace vigil::app
