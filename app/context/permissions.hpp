#pragma once
// Which commands the page may call: exactly those of the command table
// (app/context/command_table.hpp), from the window "main" on the program's own pages. Every call
// from the page passes `check_access` before it reaches the command registry; what is not granted
// is refused.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vigil::app::context {

// The program's own commands of the command table (the 29 of the dispatcher), by name.
const std::vector<std::string>& app_command_names();

// "allow-"/"deny-" + the command name with every "_" turned into "-".
std::string allow_permission_id(std::string_view command);
std::string deny_permission_id(std::string_view command);

struct Permission {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
};

// The permission table of one command owner: "__app-acl__" for the program's own commands,
// "core:event", "core:window", ... for the shell's built-in ones.
struct PermissionManifest {
  std::string key;
  std::map<std::string, Permission> permissions;  // by identifier
};

// A grant of permissions to the windows whose labels match, for local pages only.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> permissions;  // "<manifest>:<id>", or "<id>" for the program's own
};

struct CommandGrant {
  bool local = true;                 // only the program's own pages
  std::vector<std::string> windows;  // window-label patterns ("*" matches any run of characters)
};

struct AccessList {
  std::map<std::string, std::vector<CommandGrant>> allowed;  // full command text -> grants
  std::map<std::string, std::vector<CommandGrant>> denied;
};

struct AccessTables {
  std::vector<PermissionManifest> manifests;
  AccessList access;
};

// The manifests, the capability "default", and the access list resolved from them.
std::vector<PermissionManifest> build_manifests();
Capability default_capability();
AccessList resolve_access(const std::vector<PermissionManifest>& manifests,
                          const std::vector<Capability>& grants);
AccessTables build_access_tables();

// Whether `page_uri` belongs to the embedded front end (vigil://localhost/...).
bool is_local_page(std::string_view page_uri);

// The gate. `command` is the full command text ("get_state", "plugin:event|listen"); the
// error is "Command {command} not allowed by ACL".
Status check_access(const AccessList& access, std::string_view command, std::string_view window_label,
                    std::string_view page_uri);

}  // namespace vigil::app::context
