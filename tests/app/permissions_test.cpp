/*
 * Checks the command access tables. build_access_tables builds a manifest with an allow and a deny
 * permission for each app command and resolves the default capability into an AccessList.
 * check_access admits a command when it is granted for the calling window and the page is on the
 * app's own local origin, and otherwise refuses it with an ACL message. resolve_access is also run
 * with custom capabilities to show that a denial wins over an allowance and that window names
 * match glob-style patterns.
 */
#include "app/context/permissions.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vigil::app::context {
namespace {

TEST(Permissions, GateAllowsOnlyGrantedCommandsFromTheMainWindowsOwnPages) {
  const AccessList access = build_access_tables().access;
  struct Case {
    std::string command, window, page;
    bool allowed;
  };
  const std::string local = "vigil://localhost/index.html";
  // Command names match case-sensitively, and plugin commands are allowed one at a time, so event
  // listen passes but emit does not. The host must be exactly localhost under the vigil scheme,
  // not a prefix of some other host.
  const Case cases[] = {
      {"get_state", "main", local, true},
      {"set_content_preference", "main", "vigil://localhost/", true},
      {"plugin:event|listen", "main", local, true},
      {"plugin:event|unlisten", "main", local, true},
      {"plugin:window|start_dragging", "main", local, true},
      {"plugin:event|emit", "main", local, false},
      {"plugin:updater|check", "main", local, false},
      {"plugin:opener|open_url", "main", local, false},
      {"plugin:autostart|enable", "main", local, false},
      {"Get_state", "main", local, false},
      {"no_such_command", "main", local, false},
      {"get_state", "main", "https://evil.example/index.html", false},
      {"get_state", "main", "vigil://localhost.evil.example/index.html", false},
      {"get_state", "main", "vigil://other/index.html", false},
      {"get_state", "main", "", false},
      {"get_state", "settings", local, false},
  };
  for (const auto& c : cases) {
    auto r = check_access(access, c.command, c.window, c.page);
    EXPECT_EQ(r.has_value(), c.allowed) << c.command << " from " << c.window << " at " << c.page;
    // The message is checked only for refusals.
    if (!c.allowed && !r) {
      EXPECT_EQ(r.error().message, "Command " + c.command + " not allowed by ACL");
    }
  }
}

TEST(Permissions, TablesHoldTwoPermissionsPerCommandAndGrantThirtyTwoCommands) {
  const AccessTables t = build_access_tables();
  // 29 distinct app commands give 58 permissions at two each. The 32 granted commands match those
  // 29 plus the three plugin commands allowed in the case table above.
  EXPECT_EQ(app_command_names().size(), 29u);
  EXPECT_EQ(std::set<std::string>(app_command_names().begin(), app_command_names().end()).size(), 29u);
  const auto& app = t.manifests.front();
  EXPECT_EQ(app.key, "__app-acl__");
  EXPECT_EQ(app.permissions.size(), 58u);
  const auto& p = app.permissions.at("allow-set-content-preference");
  EXPECT_EQ(p.allowed_commands, std::vector<std::string>{"set_content_preference"});
  EXPECT_TRUE(p.denied_commands.empty());
  EXPECT_EQ(app.permissions.at("deny-set-content-preference").denied_commands,
            std::vector<std::string>{"set_content_preference"});
  EXPECT_EQ(t.access.allowed.size(), 32u);
  EXPECT_TRUE(t.access.denied.empty());
  // Each command has a single grant, for local pages and the main window only.
  for (const auto& [command, grants] : t.access.allowed) {
    ASSERT_EQ(grants.size(), 1u) << command;
    EXPECT_TRUE(grants[0].local);
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"});
  }
}

TEST(Permissions, ADenialOutweighsAnAllowance) {
  Capability cap = default_capability();
  // Adding sync_now's deny permission to the default capability refuses that command, while other
  // commands stay allowed.
  cap.permissions.push_back(deny_permission_id("sync_now"));
  const AccessList access = resolve_access(build_manifests(), {cap});
  EXPECT_TRUE(check_access(access, "get_state", "main", "vigil://localhost/"));
  auto r = check_access(access, "sync_now", "main", "vigil://localhost/");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Command sync_now not allowed by ACL");
}

TEST(Permissions, WindowPatternsMatchWithWildcards) {
  // ma* matches any name that starts with ma, including ma itself, but not a name that has ma
  // somewhere else.
  Capability cap{"any", {"ma*"}, {allow_permission_id("get_state")}};
  const AccessList access = resolve_access(build_manifests(), {cap});
  EXPECT_TRUE(check_access(access, "get_state", "main", "vigil://localhost/"));
  EXPECT_TRUE(check_access(access, "get_state", "ma", "vigil://localhost/"));
  EXPECT_FALSE(check_access(access, "get_state", "amain", "vigil://localhost/"));
}

}  // namespace
}  // namespace vigil::app::context
