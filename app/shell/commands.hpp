#pragma once
// The command registry: name -> handler, filled at start. The page's calls reach it only after
// the access gate (app/context/permissions.hpp). A handler answers through its CommandReply
// exactly once: at once on the main thread (inline commands), or later from a task on the
// async run time. Adding a command is one line:
//
//   registry.add("sync_now", inline_command([&](const Json& args) -> Result<Json> { ... }));
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace vigil::app {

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

using CommandHandler = std::function<void(CommandCall call)>;

class CommandRegistry {
 public:
  // Registers or replaces the handler of `name`.
  void add(std::string name, CommandHandler handler);
  bool contains(std::string_view name) const;
  // Hands the call to its handler; false (and the call untouched) when the name is unknown.
  bool dispatch(CommandCall& call) const;

 private:
  std::map<std::string, CommandHandler, std::less<>> handlers_;
};

// A handler that runs `body` on the calling thread and answers with its result.
CommandHandler inline_command(std::function<Result<Json>(const Json& args)> body);

// The answer of a command whose work has not landed yet.
std::string not_available_message(std::string_view command);

// Registers every command of the page with a handler that answers not_available_message;
// the real handlers replace these one by one.
void register_pending_commands(CommandRegistry& registry);

}  // namespace vigil::app
