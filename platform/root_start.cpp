/*
 * Decides whether Vigil, started as root that can override file permissions, would write into
 * places another user owns, and words the refusal. run_places lists the folders and files Vigil
 * may write, in a fixed order, and other_users_place hands each to judged and stops at the first
 * one that belongs to someone else. judged resolves the path with walk_to_write_target and reports
 * either a link of another user's that refused the walk or the owner foreign_owner finds.
 * root_start_sentence turns what was found into the message, and root_start_refusal runs the whole
 * chain.
 */
#include "platform/root_start.hpp"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/autostart.hpp"
#include "platform/file_replace.hpp"
#include "platform/folders.hpp"
#include "platform/single_instance.hpp"
#include "platform/users.hpp"

namespace vigil::platform {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> absolute_variable(const char* name) {
  // Only an absolute value counts, so an empty or relative setting is never named as where a path
  // came from.
  if (const char* value = std::getenv(name); value != nullptr && value[0] == '/') return fs::path(value);
  return std::nullopt;
}

// Where a relative path lies: in the working folder. One that can't be named stays relative, and
// foreign_owner still ends its walk there.
fs::path in_working_folder(const fs::path& path) {
  if (path.is_absolute()) return path;
  std::error_code ec;
  fs::path full = fs::absolute(path, ec);
  return ec ? path : full;
}

// Answers the place with its other owner, or none when root (uid 0) owns it or nothing resolves
// it.
std::optional<OtherUsersPlace> judged(const RunPlace& place) {
  const fs::path at = in_working_folder(place.path);
  const auto walked = walk_to_write_target(at);
  if (!walked) {
    // Another user's link decides where whatever is opened by name lands.
    const auto& refused = walked.error().refused;
    if (!refused) return std::nullopt;  // nothing resolves the path: no write lands anywhere
    OtherUsersPlace found{at, place.role, place.variable, refused->owner};
    if (!place.path.is_absolute()) found.named = place.path;
    found.through = refused;
    return found;
  }
  const fs::path& end = *walked;
  struct stat st {};
  // lstat looks at the named path itself, not its end: a link is judged by the owner of where it
  // leads, a plain file by its folder.
  const bool link = ::lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  // A file that is no link is replaced in its folder, keeping its owner: the folder is what the
  // write changes.
  const bool by_folder = !link && !place.folder;
  // Example: a non-link file /home/ann/.config/x owned by root, in a folder of ann's, gives ann's
  // uid: replacing it changes ann's folder.
  const auto owner = foreign_owner(by_folder ? at.parent_path() : end, 0);
  if (!owner) return std::nullopt;
  OtherUsersPlace found{at, place.role, place.variable, *owner};
  // The folder is what is reported then, with role "folder" and no variable, so the sentence names
  // the folder and not the file.
  if (by_folder) found = {at.parent_path(), "folder", "", *owner};
  if (!place.path.is_absolute()) found.named = by_folder ? place.path.parent_path() : place.path;
  if (link) {
    // Named tidy: a relative chain's end still holds the ".." and links it went through.
    std::error_code ec;
    found.link_end = fs::weakly_canonical(end, ec);
    if (ec) found.link_end = end;
  }
  return found;
}

}  // namespace

// The order matters: other_users_place reports only the first other user's place, so the home
// folder is looked at first.
std::vector<RunPlace> run_places(std::string_view identifier) {
  std::vector<RunPlace> places;
  const auto home = profile_dir();
  if (home) places.push_back({*home, "home folder"});
  if (const auto config = roaming_app_data_dir()) {
    places.push_back(
        {*config, "configuration folder", absolute_variable("XDG_CONFIG_HOME") ? "XDG_CONFIG_HOME" : ""});
    const fs::path data = *config / std::string(identifier);
    places.push_back({data, "data folder"});
    // All of it is Vigil's: the store, the settings, the hook's files, the lock, the log, ...
    std::error_code ec;
    // Each entry of the data folder is judged as a file; an error while listing ends the list
    // quietly with what was found so far.
    for (fs::directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec))
      places.push_back({it->path(), "file", "", false});
  }
  if (const auto entry = autostart_entry_path(std::string(identifier))) {
    places.push_back({entry->parent_path(), "autostart folder"});
    places.push_back({*entry, "autostart entry", "", false});
  }
  if (const auto runtime = absolute_variable("XDG_RUNTIME_DIR")) {
    places.push_back({*runtime, "runtime folder", "XDG_RUNTIME_DIR"});
    places.push_back(
        {instance_lock_path(*runtime, std::string(identifier)), "single-instance lock", "", false});
    places.push_back({tray_images_folder(*runtime, identifier), "tray images folder"});
  }
  const auto named = env_value("CLAUDE_CONFIG_DIR");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // The variable names where a folder came from: CLAUDE_CONFIG_DIR whenever it is set, otherwise
  // XDG_CONFIG_HOME only for the folder it plainly gives.
  for (const auto& folder : claude_config_folders(home.value_or(fs::path()), named)) {
    std::string_view variable;
    if (named) {
      variable = "CLAUDE_CONFIG_DIR";
    } else if (xdg != nullptr && folder == fs::path(xdg) / "claude") {
      variable = "XDG_CONFIG_HOME";
    }
    places.push_back({folder, "Claude Code folder", variable});
    places.push_back({folder / "settings.json", "Claude Code settings file", "", false});
  }
  return places;
}

// Root without CAP_DAC_OVERRIDE in effect returns false: the kernel's permission checks then
// already keep its writes out of other users' files.
bool runs_as_all_powerful_root() {
  if (::geteuid() != 0) return false;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  // Capabilities that can't be read: root is taken to have them all.
  if (::syscall(SYS_capget, &header, data) != 0) return true;
  // CAP_TO_INDEX picks the 32-bit word of the capability sets, CAP_TO_MASK its bit.
  return (data[CAP_TO_INDEX(CAP_DAC_OVERRIDE)].effective & CAP_TO_MASK(CAP_DAC_OVERRIDE)) != 0;
}

// Walks up to the nearest path that exists, and that one decides; an empty path stands for the
// working folder. Example: for /home/ann/new/file where only /home/ann exists, ann's uid is
// returned.
std::optional<uid_t> foreign_owner(const fs::path& path, uid_t uid) {
  for (fs::path p = path;; p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.empty() ? "." : p.c_str(), &st) == 0) {
      if (st.st_uid == uid) return std::nullopt;
      return st.st_uid;
    }
    // The walk ends at "/", whose parent is itself, or when a relative path runs out.
    if (p.empty() || p == p.parent_path()) break;
  }
  return std::nullopt;
}

std::optional<OtherUsersPlace> other_users_place(bool all_powerful_root,
                                                 const std::vector<RunPlace>& places) {
  if (!all_powerful_root) return std::nullopt;
  for (const auto& place : places) {
    if (auto found = judged(place)) return found;
  }
  return std::nullopt;
}

std::optional<OtherUsersPlace> root_in_other_users_folder(std::string_view identifier) {
  // Cheap for everyone else: the places are only looked at for root.
  if (::geteuid() != 0) return std::nullopt;
  return other_users_place(runs_as_all_powerful_root(), run_places(identifier));
}

std::optional<OtherUsersPlace> root_writing_into_other_users(const fs::path& file) {
  // The cheap uid check runs first, so the capability query is made only for root.
  if (::geteuid() != 0 || !runs_as_all_powerful_root()) return std::nullopt;
  return judged({file, "file", "", false});
}

std::string root_start_sentence(const OtherUsersPlace& found) {
  const auto name = user_name(found.owner);
  // Without a user name for the uid, the message shows the number instead.
  const std::string owner = name ? *name : "uid " + std::to_string(found.owner);
  std::string what = "the " + std::string(found.role) + " " + found.path.string();
  std::string how = std::string(found.variable);
  if (!found.named.empty())
    how += (how.empty() ? "" : ", ") + found.named.string() + " relative to the working folder";
  if (!how.empty()) what += " (" + how + ")";
  const std::string as = name ? *name : "that user (" + owner + ")";
  if (found.through) {
    // The article follows the role's first letter: "an autostart entry", "a file".
    const bool starts_with_vowel =
        std::string_view("aeiou").find(found.role.front()) != std::string_view::npos;
    return "Harborlume Vigil was started as root with " + what + ", which goes through " +
           found.through->link.string() + ", a symbolic link that " + owner + " made in " +
           found.through->folder.string() + ", a folder anyone may write to. That link leads wherever " +
           owner +
           " chooses, into their own folders as well, and whatever Vigil wrote there would be root's, so it "
           "changed nothing. Start Vigil as " +
           as + ", without sudo, or as root with " + (starts_with_vowel ? "an " : "a ") +
           std::string(found.role) + " whose path goes through no link of another user's.";
  }
  // For a link, the sentence names its tidied end, since that is what the owner holds.
  what += found.link_end.empty() ? ", which belongs to " + owner
                                 : ", a link whose end " + found.link_end.string() + " belongs to " + owner;
  return "Harborlume Vigil was started as root with " + what +
         ". Whatever it wrote there would be root's, and " + owner +
         "'s own programs could no longer use it, so it changed nothing. Start Vigil as " + as +
         ", without sudo.";
}

std::optional<std::string> root_start_refusal(std::string_view identifier) {
  if (const auto found = root_in_other_users_folder(identifier)) return root_start_sentence(*found);
  return std::nullopt;
}

}  // namespace vigil::platform
