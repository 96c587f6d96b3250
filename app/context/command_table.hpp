#pragma once
// The one declaration of every command the page may call: the program's 29 own commands and the
// three shell calls its bridge makes. The access gate grants exactly these
// (app/context/permissions.hpp) and the command registry takes a body for exactly these
// (app/context/command_registry.hpp), so no name is callable without a place for its body, and
// no body is registered under a name the page cannot call. A subsystem adds its command here
// (one row) and registers the body from its own register_<subsystem>_commands.
#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace vigil::app::context {

// The subsystem that supplies the body, through its register_<owner>_commands.
enum class CommandOwner { shell, api, sync, local, update };

// inline_call: answered on the main thread before dispatch returns (quick, in-memory work only).
// task: the handler starts the work on the async run time and answers from there.
enum class CommandRun { inline_call, task };

struct CommandRow {
  std::string_view name;  // the full command text as the page sends it
  CommandOwner owner;
  CommandRun runs;
};

// Plugin commands are addressed as "plugin:<plugin>|<command>".
inline constexpr std::string_view kPluginPrefix = "plugin:";

inline constexpr auto kCommands = std::to_array<CommandRow>({
    // The dispatcher's inline commands.
    {"get_state", CommandOwner::shell, CommandRun::inline_call},
    {"set_theme", CommandOwner::shell, CommandRun::inline_call},
    {"set_paused", CommandOwner::shell, CommandRun::inline_call},
    {"set_server", CommandOwner::shell, CommandRun::inline_call},
    {"give_consent", CommandOwner::shell, CommandRun::inline_call},
    {"cancel_login", CommandOwner::shell, CommandRun::inline_call},
    {"set_autostart", CommandOwner::shell, CommandRun::inline_call},
    {"sync_now", CommandOwner::shell, CommandRun::inline_call},
    {"open_dashboard", CommandOwner::shell, CommandRun::inline_call},
    {"set_auto_update", CommandOwner::shell, CommandRun::inline_call},
    // Self-update.
    {"check_update", CommandOwner::update, CommandRun::task},
    {"install_update", CommandOwner::update, CommandRun::task},
    // Sign-in, accounts and the content policy.
    {"login", CommandOwner::api, CommandRun::task},
    {"logout", CommandOwner::api, CommandRun::task},
    {"tool_accounts", CommandOwner::api, CommandRun::task},
    {"set_account_class", CommandOwner::api, CommandRun::task},
    {"set_content_preference", CommandOwner::api, CommandRun::task},
    {"request_exemption", CommandOwner::api, CommandRun::task},
    {"withdraw_exemption", CommandOwner::api, CommandRun::task},
    // Jobs of the collector thread.
    {"preview_payload", CommandOwner::sync, CommandRun::task},
    {"recent_sessions", CommandOwner::sync, CommandRun::task},
    // Local statistics, sessions, limits and the Claude Code hook.
    {"stats_overview", CommandOwner::local, CommandRun::task},
    {"stats_models", CommandOwner::local, CommandRun::task},
    {"stats_projects", CommandOwner::local, CommandRun::task},
    {"list_sessions", CommandOwner::local, CommandRun::task},
    {"session_detail", CommandOwner::local, CommandRun::task},
    {"usage_limits", CommandOwner::local, CommandRun::task},
    {"claude_hook", CommandOwner::local, CommandRun::task},
    {"set_claude_hook", CommandOwner::local, CommandRun::task},
    // The bridge's own calls (app/shell/bridge.hpp).
    {"plugin:event|listen", CommandOwner::shell, CommandRun::inline_call},
    {"plugin:event|unlisten", CommandOwner::shell, CommandRun::inline_call},
    {"plugin:window|start_dragging", CommandOwner::shell, CommandRun::inline_call},
});

constexpr bool is_plugin_command(std::string_view name) {
  return name.starts_with(kPluginPrefix);
}

// "plugin:event|listen" -> {"event", "listen"}; none for anything else.
struct PluginCall {
  std::string_view plugin;
  std::string_view command;
};
constexpr std::optional<PluginCall> plugin_call(std::string_view name) {
  if (!is_plugin_command(name)) return std::nullopt;
  const auto rest = name.substr(kPluginPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return PluginCall{rest.substr(0, bar), rest.substr(bar + 1)};
}

// The row of `name` (an exact, case-sensitive match of the whole text), or null.
constexpr const CommandRow* find_command(std::string_view name) {
  const auto* row =
      std::find_if(kCommands.begin(), kCommands.end(), [&](const CommandRow& c) { return c.name == name; });
  return row == kCommands.end() ? nullptr : row;
}

namespace detail {
constexpr bool names_are_unique() {
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    for (std::size_t j = i + 1; j < kCommands.size(); ++j) {
      if (kCommands[i].name == kCommands[j].name) return false;
    }
  }
  return true;
}
constexpr bool plugin_rows_parse() {
  return std::all_of(kCommands.begin(), kCommands.end(), [](const CommandRow& c) {
    const auto call = plugin_call(c.name);
    return !is_plugin_command(c.name) || (call && !call->plugin.empty() && !call->command.empty());
  });
}
constexpr std::size_t count_app_commands() {
  return static_cast<std::size_t>(std::count_if(
      kCommands.begin(), kCommands.end(), [](const CommandRow& c) { return !is_plugin_command(c.name); }));
}
}  // namespace detail

static_assert(detail::names_are_unique(), "a command name appears twice in the command table");
static_assert(detail::plugin_rows_parse(), "a plugin command is not \"plugin:<plugin>|<command>\"");
static_assert(detail::count_app_commands() == 29, "the page calls 29 commands of the program's own");

}  // namespace vigil::app::context
