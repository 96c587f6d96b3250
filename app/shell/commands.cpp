/*
 * Registers the shell's commands, each an inline command that takes the call's JSON arguments and
 * answers JSON or an error. Most first resolve the engine through engine_of, so before setup has
 * managed one they fail with an internal error naming the command. They then read their arguments
 * in order, and each VIGIL_TRY stops at the first that fails. Setting changes go through
 * change_setting, which updates, saves and publishes in that order; other commands hand work to
 * the engine's loop, its login cancellation or the main window.
 */
#include "app/shell/commands.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "app/local/args.hpp"
#include "app/shell/application.hpp"
#include "app/shell/login_item.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/publication.hpp"
#include "app/sync/engine.hpp"
#include "app/sync/status_snapshot.hpp"
#include "platform/gui/webview.hpp"

namespace vigil::app {
namespace {

// Changes one setting under the lock, then saves and publishes, holding no lock across either.
template <class Change>
void change_setting(Engine& engine, Change change) {
  engine.settings.update(change);
  // Saving and publishing both run after the change has returned, so each sees the new value.
  save_settings(engine);
  engine.app.publish_state(engine);
}

void register_event_subscriptions(context::CommandRegistry& registry) {
  // The bridge keeps its listeners in the page; the program emits every event to every window,
  // so subscribing only needs a well-formed request.
  for (const std::string command : {"listen", "unlisten"}) {
    // Registers "plugin:event|listen" and "plugin:event|unlisten"; each lambda keeps its own copy
    // of the name, which outlives the loop and names the command in argument errors.
    registry.add("plugin:event|" + command,
                 context::inline_command([command](const Json& json) -> Result<Json> {
                   // The event name is read only to reject a call without a text "event"; its
                   // value is dropped and the answer is null.
                   VIGIL_TRY(local::text_arg(command, json, "event"));
                   return Json(nullptr);
                 }));
  }
}

}  // namespace

// The implicit argument `e`: the engine that setup registered.
Result<Engine*> engine_of(Application& app, std::string_view command) {
  // Answers the pointer that managed_engine holds; an empty answer, as before setup, becomes the
  // internal error below.
  if (auto engine = app.managed_engine()) return engine.get();
  return fail(ErrorKind::internal,
              fmt::format("state not managed for field `e` on command `{}`. You must call `.manage()` before "
                          "using this command",
                          command));
}

void register_shell_commands(context::CommandRegistry& registry, Application& app) {
  register_event_subscriptions(registry);
  // Moving the window needs no engine: with no main window open the call does nothing and still
  // answers null.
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
                 VIGIL_TRY_ASSIGN(auto theme, local::text_arg("set_theme", json, "theme"));
                 // Only these three names pass; any other text, for example "Dark", fails before
                 // the window or the settings change.
                 if (theme != "light" && theme != "system" && theme != "dark")
                   return fail(ErrorKind::invalid_input, "Unknown theme");
                 // An open window is themed at once; with none, only the setting is saved, and
                 // show_main_window applies it when it builds the window.
                 if (auto* window = app.main_window()) apply_theme(*window, theme);
                 change_setting(*engine, [&](Settings& s) { s.theme = theme; });
                 return Json(nullptr);
               }));

  registry.add("set_paused", context::inline_command([&app](const Json& json) -> Result<Json> {
                 VIGIL_TRY_ASSIGN(Engine * engine, engine_of(app, "set_paused"));
                 VIGIL_TRY_ASSIGN(bool paused, local::bool_arg("set_paused", json, "paused"));
                 set_paused_flag(*engine, paused);
                 return Json(nullptr);
               }));

  registry.add("set_server", context::inline_command([&app](const Json& json) -> Result<Json> {
                 VIGIL_TRY(engine_of(app, "set_server"));
                 VIGIL_TRY(local::text_arg("set_server", json, "dashboard"));
                 VIGIL_TRY(local::text_arg("set_server", json, "ingest"));
                 // Both addresses are still read, so a malformed call fails on its own argument
                 // first; a well-formed one always gets this error and the settings stay as they
                 // were.
                 return fail(ErrorKind::invalid_input, "Not available in this build.");
               }));

  registry.add("give_consent", context::inline_command([&app](const Json&) -> Result<Json> {
                 VIGIL_TRY_ASSIGN(Engine * engine, engine_of(app, "give_consent"));
                 change_setting(*engine, [](Settings& s) { s.consent_given = true; });
                 // Consent is stored before the sync message is sent.
                 engine->loop.send(LoopMessage::sync_now);
                 return Json(nullptr);
               }));

  registry.add("cancel_login", context::inline_command([&app](const Json&) -> Result<Json> {
                 VIGIL_TRY_ASSIGN(Engine * engine, engine_of(app, "cancel_login"));
                 // Reaches every pending login through the engine's shared cancellation, not one
                 // chosen by the call.
                 engine->login_cancel.cancel_all();
                 return Json(nullptr);
               }));

  registry.add("set_autostart", context::inline_command([&app](const Json& json) -> Result<Json> {
                 VIGIL_TRY_ASSIGN(Engine * engine, engine_of(app, "set_autostart"));
                 VIGIL_TRY_ASSIGN(bool enabled, local::bool_arg("set_autostart", json, "enabled"));
                 // The login item itself is the state here: nothing goes into Settings, and
                 // enabling writes the entry's icon into the engine's data directory.
                 auto changed = enabled ? enable_login_item(engine->data_dir) : disable_login_item();
                 // On failure nothing is published, so the page keeps the autostart state it last
                 // received.
                 if (!changed) return fail(ErrorKind::io, "Couldn't change the login item.");
                 // Published directly, as no setting changed that change_setting would publish.
                 engine->app.publish_state(*engine);
                 return Json(nullptr);
               }));

  registry.add("sync_now", context::inline_command([&app](const Json&) -> Result<Json> {
                 VIGIL_TRY_ASSIGN(Engine * engine, engine_of(app, "sync_now"));
                 engine->loop.send(LoopMessage::sync_now);
                 return Json(nullptr);
               }));

  registry.add("open_dashboard", context::inline_command([&app](const Json&) -> Result<Json> {
                 // No engine check here: open_dashboard_page reads the dashboard address from the
                 // engine's settings and opens nothing when that address does not check out.
                 open_dashboard_page(app);
                 return Json(nullptr);
               }));

  registry.add("set_auto_update", context::inline_command([&app](const Json& json) -> Result<Json> {
                 VIGIL_TRY_ASSIGN(Engine * engine, engine_of(app, "set_auto_update"));
                 VIGIL_TRY_ASSIGN(bool enabled, local::bool_arg("set_auto_update", json, "enabled"));
                 // Only stored and published; nothing here starts or stops an update.
                 change_setting(*engine, [&](Settings& s) { s.auto_update = enabled; });
                 return Json(nullptr);
               }));
}

}  // namespace vigil::app
