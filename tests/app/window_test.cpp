// The real start-up and window, in this process on an X server of its own: a page served by the
// program calls set_theme through the bridge, and the "state" event it then receives carries the
// new theme and the same JSON as get_state; messages posted past the bridge, without its page
// key, reach no command and get no answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/api/http_client.hpp"
#include "app/context/app_context.hpp"
#include "app/context/asset_codec.hpp"
#include "app/shell/application.hpp"
#include "app/shell/backend.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/setup.hpp"
#include "base/panic.hpp"
#include "platform/gui/toolkit.hpp"
#include "support/private_display.hpp"
#include "support/temp_dir.hpp"

namespace vigil::app {
namespace {

// The page: subscribe, change the theme, wait for the pushed state, and report what arrived
// through a command the test stands in for.
constexpr std::string_view kProbe = R"JS((async () => {
  const api = window.__VIGIL__;
  const report = (r) => api.invoke("claude_hook", r);
  // Posted past the bridge, without the page key and with a wrong one: never dispatched.
  const forged = [{}, { key: "00000000000000000000000000000000" }].map((extra) => {
    const entry = { settled: false };
    window.webkit.messageHandlers.vigil.postMessage({ cmd: "claude_hook", args: { forged: true }, ...extra })
      .then((v) => { entry.settled = v === undefined ? "undefined" : "answered " + String(v); },
            (e) => { entry.settled = "refused " + String(e); });
    return entry;
  });
  try {
    const events = [];
    await api.listen("state", (p) => events.push(p));
    const before = await api.invoke("get_state");
    await api.invoke("set_theme", { theme: "dark" });
    for (let i = 0; i < 400 && events.length === 0; i++) await new Promise((r) => setTimeout(r, 25));
    const after = await api.invoke("get_state");
    const refused = await api.invoke("set_theme", { theme: "Dark" }).then(() => "", (e) => String(e));
    await report({ before: before.theme, event: events[0] === undefined ? null : events[0],
                   same: JSON.stringify(events[0]) === JSON.stringify(after), refused,
                   forged: forged.map((e) => e.settled) });
  } catch (e) {
    await report({ error: String(e) });
  }
})();)JS";

constexpr std::string_view kPage =
    "<!doctype html><html><head><title>probe</title><script src=\"/probe.js\"></script></head>"
    "<body><div id=\"root\"></div></body></html>";

TEST(Window, ThemeChangeFromThePageComesBackAsTheStateEvent) {
  vigil::test::PrivateDisplay display;
  vigil::test::TempDir home;
  std::filesystem::create_directories(home / "run");
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
  ::setenv("DISPLAY", display.name().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("HOME", (home / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
  // No session bus: the tray has no host to show in, and publication must not mind.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vigil-test-bus", 1);
  // The service is a closed port on this machine.
  home.write("config/com.harborlume.vigil/settings.json",
             R"({"dashboard_url":"https://127.0.0.1:9","ingest_url":"https://127.0.0.1:9"})");
  ASSERT_TRUE(platform::gui::init_toolkit("com.harborlume.vigil", "Harborlume Vigil"));

  static const std::string page = context::brotli_compress(kPage);
  static const std::string probe = context::brotli_compress(kProbe);
  const auto app_context = context::build_app_context(
      context::EmbeddedAssets({{"/index.html", page}, {"/probe.js", probe}}, {}, {}));
  auto runtime = Backend::create({.workers = 2, .blocking_threads = 1}, {});
  ASSERT_TRUE(runtime);
  Application app(app_context, **runtime);
  register_shell_commands(app.commands(), app);

  std::optional<Json> report;
  app.commands().add("claude_hook", context::task_command([&](context::CommandCall call) {
                       Json args = call.args();
                       call.reply().ok(Json(nullptr));
                       platform::gui::post_to_main([&, args] {
                         report = args;
                         app.exit(0);
                       });
                     }));
  // What setup starts, in its order: the hook job and the update task before the tray, the sync
  // loop once the tray exists (its first publication finds it).
  std::vector<std::string> started;
  StartupTasks tasks;
  tasks.claude_hook_job = [&] { started.push_back(app.tray() ? "hook job after the tray" : "hook job"); };
  tasks.update_task = [&] { started.push_back(app.tray() ? "update task after the tray" : "update task"); };
  tasks.start_sync = [&](std::shared_ptr<Engine>, LoopReceiver) {
    started.push_back(app.tray() ? "sync loop" : "sync loop before the tray");
  };
  platform::gui::post_to_main([&] {
    panic_boundary([&] {
      auto done = setup(app, {"vigil"}, std::move(tasks));
      if (!done) ADD_FAILURE() << done.error().message;
    });
  });
  std::thread watchdog([&] {
    for (int i = 0; i < 600 && !report; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    platform::gui::post_to_main([&] { app.exit(1); });
  });
  testing::internal::CaptureStderr();
  const int code = app.run();
  const std::string errors = testing::internal::GetCapturedStderr();
  watchdog.join();
  (*runtime).reset();

  EXPECT_EQ(started, (std::vector<std::string>{"hook job", "update task", "sync loop"}));
  ASSERT_EQ(code, 0) << "the page did not report within a minute";
  ASSERT_TRUE(report.has_value());
  ASSERT_FALSE(report->contains("error")) << report->dump();
  EXPECT_EQ((*report)["before"], "system");
  EXPECT_EQ((*report)["event"]["theme"], "dark") << report->dump();
  EXPECT_EQ((*report)["event"]["phase"], "logged_out");
  EXPECT_EQ((*report)["event"].size(), 23u);
  EXPECT_EQ((*report)["same"], true) << "the event and get_state carry the same state";
  EXPECT_EQ((*report)["refused"], "Unknown theme");
  // No answer from the program: WebKit settles the Promise with undefined once the reply that
  // nobody used is released (a command's answer is JSON text, its refusal a rejection).
  EXPECT_EQ((*report)["forged"], Json::array({"undefined", "undefined"}));
  std::size_t dropped = 0;
  for (auto at = errors.find("without its page key"); at != std::string::npos;
       at = errors.find("without its page key", at + 1)) {
    ++dropped;
  }
  EXPECT_EQ(dropped, 2u) << errors;
  EXPECT_EQ(read_settings(home / "config" / "com.harborlume.vigil").theme, "dark");
}

}  // namespace
}  // namespace vigil::app
