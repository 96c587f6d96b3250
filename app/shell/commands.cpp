#include "app/shell/commands.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "app/shell/application.hpp"
#include "app/shell/login_item.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/publication.hpp"
#include "app/sync/engine.hpp"
#include "app/sync/status_snapshot.hpp"
#include "platform/gui/webview.hpp"

namespace vigil::app {
namespace {

// How a JSON value reads in an argument error.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::string:
      return fmt::format("string {}", v.dump(-1, ' ', false, Json::error_handler_t::replace));
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.dump());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

Error arg_error(std::string_view command, std::string_view key, const std::string& detail) {
  return Error{ErrorKind::invalid_input,
               fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail)};
}

// One call's arguments, read by key in the order the command lists them.
class Args {
 public:
  Args(std::string_view command, const Json& json) : command_(command), json_(json) {}

  Result<std::string> text(std::string_view key) const {
    VIGIL_TRY_ASSIGN(const Json* v, present(key));
    if (!v->is_string()) return std::unexpected(mismatch(key, *v, "a string"));
    return v->get<std::string>();
  }
  Result<bool> boolean(std::string_view key) const {
    VIGIL_TRY_ASSIGN(const Json* v, present(key));
    if (!v->is_boolean()) return std::unexpected(mismatch(key, *v, "a boolean"));
    return v->get<bool>();
  }

 private:
  Result<const Json*> present(std::string_view key) const {
    if (json_.is_object()) {
      if (auto it = json_.find(key); it != json_.end()) return &*it;
    }
    return std::unexpected(
        arg_error(command_, key, fmt::format("command {} missing required key {}", command_, key)));
  }
  Error mismatch(std::string_view key, const Json& v, std::string_view expected) const {
    return arg_error(command_, key, fmt::format("invalid type: {}, expected {}", describe(v), expected));
  }

  std::string_view command_;
  const Json& json_;
};

// Changes one setting under the lock, then saves and publishes, holding no lock across either.
template <class Change>
void change_setting(Engine& engine, Change change) {
  engine.settings.update(change);
  save_settings(engine);
  engine.app.publish_state(engine);
}

void register_event_subscriptions(context::CommandRegistry& registry) {
  // The bridge keeps its listeners in the page; the program emits every event to every window,
  // so subscribing only needs a well-formed request.
  for (const std::string command : {"listen", "unlisten"}) {
    registry.add("plugin:event|" + command,
                 context::inline_command([command](const Json& json) -> Result<Json> {
                   VIGIL_TRY(Args(command, json).text("event"));
                   return Json(nullptr);
                 }));
  }
}

}  // namespace

// The implicit argument `e`: the engine that setup registered.
Result<Engine*> engine_of(Application& app, std::string_view command) {
  if (auto engine = app.managed_engine()) return engine.get();
  return fail(ErrorKind::internal,
              fmt::format("state not managed for field `e` on command `{}`. You must call `.manage()` before "
                          "using this command",
                          command));
}

void register_shell_commands(context::CommandRegistry& registry, Application& app) {
  register_event_subscriptions(registry);
  registry.add("plugin:window|start_dragging", context::inline_command([&app](const Json&) -> Result<Json> {
                 if (auto* w = app.main_window()) w->begin_move_drag();
                 return Json(nullptr);
               }));

  registry.add("get_state", context::inline_command([&app](const Json&) -> Result<Json> {
                 VIGIL_TRY_ASSIGN(Engine * engine, engine_of(app, "get_state"));
                 // The very text the "state" event carries, read back into the answer.
                 return Json::parse(serialize_status_snapshot(build_status_snapshot(*engine)));
               }));

  registry.add("set_theme", context::inline_command([&app](const Json& json) -> Result<Json> {
                 VIGIL_TRY_ASSIGN(Engine * engine, engine_of(app, "set_theme"));
                 VIGIL_TRY_ASSIGN(auto theme, Args("set_theme", json).text("theme"));
                 if (theme != "light" && theme != "system" && theme != "dark")
                   return fail(ErrorKind::invalid_input, "Unknown theme");
                 if (auto* window = app.main_window()) apply_theme(*window, theme);
                 change_setting(*engine, [&](Settings& s) { s.theme = theme; });
                 return Json(nullptr);
               }));

  registry.add("set_paused", context::inline_command([&app](const Json& json) -> Result<Json> {
                 VIGIL_TRY_ASSIGN(Engine * engine, engine_of(app, "set_paused"));
                 VIGIL_TRY_ASSIGN(bool paused, Args("set_paused", json).boolean("paused"));
                 set_paused_flag(*engine, paused);
                 return Json(nullptr);
               }));

  registry.add("set_server", context::inline_command([&app](const Json& json) -> Result<Json> {
                 VIGIL_TRY(engine_of(app, "set_server"));
                 const Args args("set_server", json);
                 VIGIL_TRY(args.text("dashboard"));
                 VIGIL_TRY(args.text("ingest"));
                 return fail(ErrorKind::invalid_input, "Not available in this build.");
               }));

  registry.add("give_consent", context::inline_command([&app](const Json&) -> Result<Json> {
                 VIGIL_TRY_ASSIGN(Engine * engine, engine_of(app, "give_consent"));
                 change_setting(*engine, [](Settings& s) { s.consent_given = true; });
                 engine->loop.send(LoopMessage::sync_now);
                 return Json(nullptr);
               }));

  registry.add("cancel_login", context::inline_command([&app](const Json&) -> Result<Json> {
                 VIGIL_TRY_ASSIGN(Engine * engine, engine_of(app, "cancel_login"));
                 engine->login_cancel.with([](auto& slot) {
                   if (auto cancel = std::exchange(slot, nullptr)) cancel();
                 });
                 return Json(nullptr);
               }));

  registry.add("set_autostart", context::inline_command([&app](const Json& json) -> Result<Json> {
                 VIGIL_TRY_ASSIGN(Engine * engine, engine_of(app, "set_autostart"));
                 VIGIL_TRY_ASSIGN(bool enabled, Args("set_autostart", json).boolean("enabled"));
                 auto changed = enabled ? enable_login_item(engine->data_dir) : disable_login_item();
                 if (!changed) return fail(ErrorKind::io, "Couldn't change the login item.");
                 engine->app.publish_state(*engine);
                 return Json(nullptr);
               }));

  registry.add("sync_now", context::inline_command([&app](const Json&) -> Result<Json> {
                 VIGIL_TRY_ASSIGN(Engine * engine, engine_of(app, "sync_now"));
                 engine->loop.send(LoopMessage::sync_now);
                 return Json(nullptr);
               }));

  registry.add("open_dashboard", context::inline_command([&app](const Json&) -> Result<Json> {
                 open_dashboard_page(app);
                 return Json(nullptr);
               }));

  registry.add("set_auto_update", context::inline_command([&app](const Json& json) -> Result<Json> {
                 VIGIL_TRY_ASSIGN(Engine * engine, engine_of(app, "set_auto_update"));
                 VIGIL_TRY_ASSIGN(bool enabled, Args("set_auto_update", json).boolean("enabled"));
                 change_setting(*engine, [&](Settings& s) { s.auto_update = enabled; });
                 return Json(nullptr);
               }));
}

}  // namespace vigil::app
