#pragma once
// The command registry: one body per row of the command table (app/context/command_table.hpp),
// filled at start by each subsystem's register_<subsystem>_commands(registry, its dependencies).
// The page's calls reach it only after the access gate (app/context/permissions.hpp). A handler
// answers through its CommandReply exactly once: at once on the main thread (inline commands), or
// later from a task on the async run time. Registering a body is one line:
//
//   registry.add("sync_now", inline_command([&](const Json& args) -> Result<Json> { ... }));
//
// A row whose subsystem has not registered its body yet answers not_available_message.
#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/context/command_table.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace vigil::app::context {

// Where a command's answer goes. Move-only; thread-safe to answer from any thread.
class CommandReply {
 public:
  using Sink = std::function<void(Result<std::string> json_text)>;
  explicit CommandReply(Sink sink);
  CommandReply(CommandReply&&) noexcept = default;
  CommandReply& operator=(CommandReply&&) noexcept = default;
  ~CommandReply() = default;

  void ok(const Json& value);
  void error(Error error);

 private:
  Sink sink_;
};

class CommandCall {
 public:
  CommandCall(std::string name, Json args, CommandReply reply);
  CommandCall(CommandCall&&) noexcept;
  CommandCall& operator=(CommandCall&&) noexcept;
  ~CommandCall();

  const std::string& name() const { return name_; }
  const Json& args() const { return *args_; }
  CommandReply& reply() { return reply_; }

 private:
  std::string name_;
  std::unique_ptr<Json> args_;  // keeps nlohmann out of this header
  CommandReply reply_;
};

// A command's body and how it runs; it must run the way the command table says.
struct CommandHandler {
  CommandRun runs;
  std::function<void(CommandCall call)> run;
};

// Runs `body` on the calling thread and answers with its result.
CommandHandler inline_command(std::function<Result<Json>(const Json& args)> body);
// `start` takes the call over, starts its work on the async run time and returns at once; the
// work answers the call when it ends.
CommandHandler task_command(std::function<void(CommandCall call)> start);

// The completion of a task's coroutine (as co_spawn calls it): its result answers the call; a
// panic is reported and the call stays unanswered.
std::function<void(std::exception_ptr, Result<Json>)> answer_when_done(CommandReply reply);

class CommandRegistry {
 public:
  // Gives the command `name` its body. A name that is not in the command table, a second body
  // for the same name, or a body that runs otherwise than the table says is a broken invariant
  // (a panic), found the first time the program starts.
  void add(std::string_view name, CommandHandler handler);
  // Whether `name` has a body.
  bool contains(std::string_view name) const;
  // False, the call untouched, when `name` is not in the command table. Otherwise true: the
  // call went to its body, or was answered with not_available_message when there is none.
  bool dispatch(CommandCall& call) const;

 private:
  std::array<std::function<void(CommandCall call)>, kCommands.size()> bodies_;  // by table row
};

// "<name> isn't available in this build yet.": the answer of a command whose subsystem has not
// registered its body.
std::string not_available_message(std::string_view command);

}  // namespace vigil::app::context
