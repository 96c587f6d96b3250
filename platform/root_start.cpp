#include "platform/root_start.hpp"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/folders.hpp"
#include "platform/users.hpp"

namespace vigil::platform {
namespace {

std::optional<std::filesystem::path> absolute_variable(const char* name) {
  if (const char* value = std::getenv(name); value != nullptr && value[0] == '/')
    return std::filesystem::path(value);
  return std::nullopt;
}

}  // namespace

RunFolders run_folders() {
  RunFolders folders{profile_dir(), absolute_variable("XDG_CONFIG_HOME"),
                     absolute_variable("XDG_RUNTIME_DIR")};
  const auto named = env_value("CLAUDE_CONFIG_DIR");
  folders.claude = claude_config_folders(folders.home.value_or(std::filesystem::path()), named);
  folders.claude_named = named.has_value();
  return folders;
}

bool runs_as_all_powerful_root() {
  if (::geteuid() != 0) return false;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  // Capabilities that can't be read: root is taken to have them all.
  if (::syscall(SYS_capget, &header, data) != 0) return true;
  return (data[CAP_TO_INDEX(CAP_DAC_OVERRIDE)].effective & CAP_TO_MASK(CAP_DAC_OVERRIDE)) != 0;
}

std::optional<uid_t> foreign_owner(const std::filesystem::path& path, uid_t uid) {
  for (std::filesystem::path p = path; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (st.st_uid == uid) return std::nullopt;
      return st.st_uid;
    }
    if (p == p.parent_path()) break;
  }
  return std::nullopt;
}

std::optional<OtherUsersFolder> other_users_folder(bool all_powerful_root, const RunFolders& folders) {
  if (!all_powerful_root) return std::nullopt;
  const struct {
    const std::optional<std::filesystem::path>& folder;
    std::string_view role;
    std::string_view variable;
  } looked_at[] = {
      {folders.home, "home folder", ""},
      {folders.config, "configuration folder", "XDG_CONFIG_HOME"},
      {folders.runtime, "runtime folder", "XDG_RUNTIME_DIR"},
  };
  for (const auto& l : looked_at) {
    if (!l.folder) continue;
    if (const auto owner = foreign_owner(*l.folder, 0))
      return OtherUsersFolder{*l.folder, l.role, l.variable, *owner};
  }
  for (const auto& folder : folders.claude) {
    if (const auto owner = foreign_owner(folder, 0))
      return OtherUsersFolder{folder, "Claude Code folder", folders.claude_named ? "CLAUDE_CONFIG_DIR" : "",
                              *owner};
  }
  return std::nullopt;
}

std::optional<OtherUsersFolder> root_in_other_users_folder() {
  // Cheap for everyone else: the folders are only looked at for root.
  if (::geteuid() != 0) return std::nullopt;
  return other_users_folder(runs_as_all_powerful_root(), run_folders());
}

std::optional<OtherUsersFolder> root_writing_into_other_users(const std::filesystem::path& path) {
  if (::geteuid() != 0 || !runs_as_all_powerful_root()) return std::nullopt;
  const auto folder = path.parent_path();
  if (const auto owner = foreign_owner(folder.empty() ? std::filesystem::path(".") : folder, 0))
    return OtherUsersFolder{folder, "folder", "", *owner};
  return std::nullopt;
}

std::string root_start_sentence(const OtherUsersFolder& found) {
  const auto name = user_name(found.owner);
  const std::string owner = name ? *name : "uid " + std::to_string(found.owner);
  std::string what = "the " + std::string(found.role) + " " + found.folder.string();
  if (!found.variable.empty()) what += " (" + std::string(found.variable) + ")";
  const std::string as = name ? *name : "that user (" + owner + ")";
  return "Harborlume Vigil was started as root with " + what + ", which belongs to " + owner +
         ". Whatever it wrote there would be root's, and " + owner +
         "'s own programs could no longer use it, so it changed nothing. Start Vigil as " + as +
         ", without sudo.";
}

std::optional<std::string> root_start_refusal() {
  if (const auto found = root_in_other_users_folder()) return root_start_sentence(*found);
  return std::nullopt;
}

}  // namespace vigil::platform
