/*
 * Builds the access tables that the page gate checks. build_manifests gives each command an allow
 * and a deny permission, under the app's own manifest or a built-in owner's. default_capability
 * grants the main window the allow permission of every command table row, and resolve_access turns
 * those references into per-command lists of allowed and denied grants. check_access consults the
 * lists with the window label and whether the page comes from the app's own origin.
 * build_access_tables runs these steps in that order.
 */
#include "app/context/permissions.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/context/app_config.hpp"
#include "app/context/command_table.hpp"
#include "base/panic.hpp"

namespace vigil::app::context {
namespace {

// The manifest key of the app's own commands, also used for a permission reference that holds no
// colon.
constexpr std::string_view kAppManifest = "__app-acl__";

std::string dashed(std::string_view command) {
  std::string s(command);
  // "set_theme" becomes "set-theme", which gives allow-set-theme and deny-set-theme.
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

// The shell's built-in command owners, each with an allow and a deny permission per command.
// Plugin commands are addressed as "plugin:<plugin>|<command>". The page is granted only those
// of the command table.
struct BuiltinOwner {
  std::string_view manifest;
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

const std::vector<BuiltinOwner>& builtin_owners() {
  static const std::vector<BuiltinOwner> owners = {
      {"core:event", "event", {"emit", "emit_to", "listen", "unlisten"}},
      {"core:window", "window", {"start_dragging"}},
      {"opener", "opener", {"open_path", "open_url", "reveal_item_in_dir"}},
      {"autostart", "autostart", {"disable", "enable", "is_enabled"}},
      {"updater", "updater", {"check", "download", "download_and_install", "install"}},
  };
  return owners;
}

// "*" stands for any run of characters.
bool matches(std::string_view pattern, std::string_view text) {
  // A leading "*" tries every split of the text, the empty run included, so "m*" matches both
  // "main" and "m", and "*" matches anything.
  if (pattern.empty()) return text.empty();
  if (pattern.front() == '*') {
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (matches(pattern.substr(1), text.substr(i))) return true;
    }
    return false;
  }
  return !text.empty() && pattern.front() == text.front() && matches(pattern.substr(1), text.substr(1));
}

bool grant_applies(const std::vector<CommandGrant>& grants, std::string_view window, bool local_page) {
  return std::any_of(grants.begin(), grants.end(), [&](const CommandGrant& g) {
    // A grant counts only when its local flag equals the page's and one of its window patterns
    // matches the label.
    return g.local == local_page && std::any_of(g.windows.begin(), g.windows.end(),
                                                [&](const std::string& w) { return matches(w, window); });
  });
}

}  // namespace

const std::vector<std::string>& app_command_names() {
  // Built once, on first use, from the rows without the plugin prefix, in table order.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& c : kCommands) {
      if (!is_plugin_command(c.name)) out.emplace_back(c.name);
    }
    return out;
  }();
  return names;
}

std::string allow_permission_id(std::string_view command) {
  return "allow-" + dashed(command);
}
std::string deny_permission_id(std::string_view command) {
  return "deny-" + dashed(command);
}

std::vector<PermissionManifest> build_manifests() {
  std::vector<PermissionManifest> manifests;
  auto add_owner = [&](std::string key, const auto& commands, auto full_name) {
    PermissionManifest m{std::move(key), {}};
    for (const auto& c : commands) {
      auto allow = allow_permission_id(c), deny = deny_permission_id(c);
      // The allow permission lists the full command name as allowed and the deny permission lists
      // it as denied. For a built-in owner the full name is "plugin:<plugin>|<command>", so
      // core:event's listen becomes plugin:event|listen.
      m.permissions[allow] = Permission{allow, {full_name(c)}, {}};
      m.permissions[deny] = Permission{deny, {}, {full_name(c)}};
    }
    manifests.push_back(std::move(m));
  };
  add_owner(std::string(kAppManifest), app_command_names(),
            [](std::string_view c) { return std::string(c); });
  for (const auto& owner : builtin_owners()) {
    add_owner(std::string(owner.manifest), owner.commands,
              [&](std::string_view c) { return fmt::format("{}{}|{}", kPluginPrefix, owner.plugin, c); });
  }
  return manifests;
}

Capability default_capability() {
  // The window is granted every command of the command table and nothing else.
  Capability cap{"default", {"main"}, {}};
  for (const auto& c : kCommands) {
    const auto plugin = plugin_call(c.name);
    if (!plugin) {
      cap.permissions.push_back(allow_permission_id(c.name));
      continue;
    }
    const auto& owners = builtin_owners();
    // A plugin row maps to the owner with that plugin name whose list holds the command, so
    // plugin:window|start_dragging yields "core:window:allow-start-dragging". A row that no owner
    // defines panics.
    auto owner = std::find_if(owners.begin(), owners.end(), [&](const BuiltinOwner& o) {
      return o.plugin == plugin->plugin &&
             std::find(o.commands.begin(), o.commands.end(), plugin->command) != o.commands.end();
    });
    if (owner == owners.end()) panic(fmt::format("no plugin defines the command {}", c.name));
    cap.permissions.push_back(fmt::format("{}:{}", owner->manifest, allow_permission_id(plugin->command)));
  }
  return cap;
}

AccessList resolve_access(const std::vector<PermissionManifest>& manifests,
                          const std::vector<Capability>& grants) {
  AccessList access;
  for (const auto& cap : grants) {
    for (const auto& ref : cap.permissions) {
      // "<manifest>:<id>" where the manifest key may itself hold a colon ("core:event").
      auto split = ref.rfind(':');
      std::string manifest = split == std::string::npos ? std::string(kAppManifest) : ref.substr(0, split);
      std::string id = split == std::string::npos ? ref : ref.substr(split + 1);
      auto m =
          std::find_if(manifests.begin(), manifests.end(), [&](const auto& x) { return x.key == manifest; });
      // A reference to an unknown manifest or permission is skipped without any report.
      if (m == manifests.end()) continue;
      auto p = m->permissions.find(id);
      if (p == m->permissions.end()) continue;
      // Each grant made here has its local flag set, so these commands apply only to pages of the
      // app's own origin.
      for (const auto& c : p->second.allowed_commands) access.allowed[c].push_back({true, cap.windows});
      for (const auto& c : p->second.denied_commands) access.denied[c].push_back({true, cap.windows});
    }
  }
  return access;
}

AccessTables build_access_tables() {
  AccessTables t;
  t.manifests = build_manifests();
  t.access = resolve_access(t.manifests, {default_capability()});
  return t;
}

bool is_local_page(std::string_view page_uri) {
  if (!page_uri.starts_with(kAssetOrigin)) return false;
  auto rest = page_uri.substr(kAssetOrigin.size());
  // The authority must end right there: "vigil://localhost.example/" is someone else.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

Status check_access(const AccessList& access, std::string_view command, std::string_view window_label,
                    std::string_view page_uri) {
  const bool local = is_local_page(page_uri);
  const std::string key(command);
  auto refused = [&] {
    return fail(ErrorKind::invalid_input, fmt::format("Command {} not allowed by ACL", command));
  };
  // Deny is checked first and wins over any allow. A command with no applicable allow is refused
  // as well, so a command that no grant names is denied.
  if (auto d = access.denied.find(key);
      d != access.denied.end() && grant_applies(d->second, window_label, local)) {
    return refused();
  }
  auto a = access.allowed.find(key);
  if (a == access.allowed.end() || !grant_applies(a->second, window_label, local)) return refused();
  return {};
}

}  // namespace vigil::app::context
