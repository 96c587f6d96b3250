#include "platform/run_places.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "platform/autostart.hpp"
#include "platform/file_replace.hpp"
#include "platform/folders.hpp"
#include "platform/owned_file.hpp"
#include "platform/single_instance.hpp"
#include "platform/users.hpp"

namespace vigil::platform {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> absolute_variable(const char* name) {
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

RefusedPlace place_of(RefusedPlace::Why why, const RunPlace& place, const fs::path& at, uid_t owner) {
  RefusedPlace found{.why = why,
                     .path = at,
                     .role = place.role,
                     .variable = place.variable,
                     .owner = owner,
                     .stake = place.stake};
  if (!place.path.is_absolute()) found.named = place.path;
  return found;
}

// Whether a fault that others_hands_in weighs lets another user decide what is at a place: a file
// or folder of theirs on its path (they may rename what a folder of theirs holds, and put their own
// at the name, whether or not this user may write there), or one that others may write. A walk that
// stopped was judged before this is asked.
bool lets_them_in(const OwnedFileFault& hand) {
  return hand.kind == OwnedFileFault::Kind::open_to_others || hand.kind == OwnedFileFault::Kind::others;
}

// What lets another user decide what is at `place` (at `at`, its walk ending at `end`), as
// lets_them_in judges it: where its walk ends (or the nearest folder of it that exists), in a
// folder above that, up to "/", or in a folder above the name itself when it leads elsewhere.
std::optional<RefusedPlace> others_hand_in_place(const RunPlace& place, const fs::path& at,
                                                 const fs::path& end, HandJudge& judge) {
  std::error_code ec;
  const fs::path target = fs::absolute(end, ec).lexically_normal();
  if (ec) return std::nullopt;
  const auto refused = [&](const OwnedFileFault& hand) {
    RefusedPlace found = place_of(RefusedPlace::Why::others_hand, place, at, hand.owner);
    found.at_fault = hand.path;
    if (target != at.lexically_normal()) found.link_end = target;
    found.open_to_others = hand.kind == OwnedFileFault::Kind::open_to_others;
    found.mode = hand.mode;
    struct stat folder {};
    found.theirs_in_own_folder =
        !place.folder && !found.open_to_others && hand.path == target && found.link_end.empty() &&
        ::lstat(target.parent_path().c_str(), &folder) == 0 && folder.st_uid == ::geteuid();
    return found;
  };
  for (const OwnedFileFault& hand : others_hands_in(target, &judge)) {
    if (lets_them_in(hand)) return refused(hand);
  }
  // The folder that holds the name, when the name leads elsewhere: whoever may change it may change
  // where it leads.
  if (const fs::path folder = at.parent_path().lexically_normal(); folder != target.parent_path()) {
    for (const OwnedFileFault& hand : others_hands_in(folder, &judge)) {
      if (lets_them_in(hand)) return refused(hand);
    }
  }
  return std::nullopt;
}

// Root's rule: where root's write to `place` (at `at`, its walk ending at `end`) would land is
// another uid's.
std::optional<RefusedPlace> in_others_folder(const RunPlace& place, const fs::path& at, const fs::path& end) {
  struct stat st {};
  const bool link = ::lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  // A file that is no link is replaced in its folder, keeping its owner: the folder is what the
  // write changes.
  const bool by_folder = !link && !place.folder;
  const auto owner = foreign_owner(by_folder ? at.parent_path() : end, 0);
  if (!owner) return std::nullopt;
  RefusedPlace found = place_of(RefusedPlace::Why::others_folder, place, at, *owner);
  if (by_folder) {
    found.path = at.parent_path();
    found.role = "folder";
    found.variable = "";
    if (!place.path.is_absolute()) found.named = place.path.parent_path();
  }
  if (link) {
    // Named tidy: a relative chain's end still holds the ".." and links it went through.
    std::error_code ec;
    found.link_end = fs::weakly_canonical(end, ec);
    if (ec) found.link_end = end;
  }
  return found;
}

std::optional<RefusedPlace> judged(const RunPlace& place, bool all_powerful_root, HandJudge& judge) {
  const fs::path at = in_working_folder(place.path);
  const auto walked = walk_to_write_target(at);
  if (!walked) {
    // Another user's link decides where whatever is opened by name lands, for every user.
    if (const auto& refused = walked.error().refused) {
      RefusedPlace found = place_of(RefusedPlace::Why::others_link, place, at, refused->owner);
      found.through = refused;
      return found;
    }
    // Nothing this walk resolves is written by file_replace, but SQLite follows longer chains by
    // itself: for root, where those writes land can't be known.
    if (!all_powerful_root) return std::nullopt;
    RefusedPlace found = place_of(RefusedPlace::Why::unresolvable, place, at, 0);
    found.unresolved = walked.error().error.message;
    return found;
  }
  if (auto found = all_powerful_root ? in_others_folder(place, at, *walked) : std::nullopt) return found;
  return others_hand_in_place(place, at, *walked, judge);
}

// A base folder of the XDG rules as the libraries take it: the variable's value when it is set
// and not empty, relative or not, else `fallback` under the home.
void add_base_folder(std::vector<RunPlace>& places, const char* variable, std::string_view role,
                     const std::optional<fs::path>& home, const fs::path& fallback) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] != '\0') {
    places.push_back({fs::path(value), role, variable});
  } else if (home) {
    places.push_back({*home / fallback, role});
  }
}

}  // namespace

std::vector<RunPlace> run_places(std::string_view identifier) {
  std::vector<RunPlace> places;
  const auto home = profile_dir();
  // The folders that hold Vigil's data folder: whoever may change them may change what is in it.
  if (home) places.push_back({*home, "home folder", "", true, Stake::sends});
  if (const auto config = roaming_app_data_dir()) {
    const std::string_view variable = absolute_variable("XDG_CONFIG_HOME") ? "XDG_CONFIG_HOME" : "";
    places.push_back({*config, "configuration folder", variable, true, Stake::sends});
    const fs::path data = *config / std::string(identifier);
    places.push_back({data, "data folder", variable, true, Stake::sends});
    places.push_back({data / kSettingsFileName, "settings file", "", false, Stake::sends});
    // All of it is Vigil's: the store, the hook's files, the lock, the log, ...
    std::error_code ec;
    for (fs::directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec))
      places.push_back({it->path(), "file", "", false, Stake::sends});
    // WebKit writes below these, by name, whatever they lead to.
    places.push_back({web_view_data_folder(data), "web view data folder"});
    places.push_back({web_view_cache_folder(data), "web view cache folder"});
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
  // What the libraries under the window write, where they take their base folders from. Vigil's
  // own folders ignore a relative XDG_CONFIG_HOME or XDG_RUNTIME_DIR; they don't.
  for (const auto& [variable, role] : {std::pair{"XDG_CONFIG_HOME", "configuration folder"},
                                       std::pair{"XDG_RUNTIME_DIR", "runtime folder"}}) {
    if (const char* value = std::getenv(variable); value != nullptr && value[0] != '\0' && value[0] != '/')
      places.push_back({fs::path(value), role, variable});
  }
  add_base_folder(places, "XDG_DATA_HOME", "shared data folder", home, ".local/share");
  add_base_folder(places, "XDG_CACHE_HOME", "cache folder", home, ".cache");
  add_base_folder(places, "XDG_STATE_HOME", "state folder", home, ".local/state");
  const auto named = env_value("CLAUDE_CONFIG_DIR");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  for (const auto& folder : claude_config_folders(home.value_or(fs::path()), named)) {
    std::string_view variable;
    if (named) {
      variable = "CLAUDE_CONFIG_DIR";
    } else if (xdg != nullptr && folder == fs::path(xdg) / "claude") {
      variable = "XDG_CONFIG_HOME";
    }
    places.push_back({folder, "Claude Code folder", variable, true, Stake::records});
    places.push_back({folder / "settings.json", "Claude Code settings file", "", false});
  }
  return places;
}

bool runs_as_all_powerful_root() {
  if (::geteuid() != 0) return false;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  // Capabilities that can't be read: root is taken to have them all.
  if (::syscall(SYS_capget, &header, data) != 0) return true;
  return (data[CAP_TO_INDEX(CAP_DAC_OVERRIDE)].effective & CAP_TO_MASK(CAP_DAC_OVERRIDE)) != 0;
}

std::optional<uid_t> foreign_owner(const fs::path& path, uid_t uid) {
  for (fs::path p = path;; p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.empty() ? "." : p.c_str(), &st) == 0) {
      if (st.st_uid == uid) return std::nullopt;
      return st.st_uid;
    }
    if (p.empty() || p == p.parent_path()) break;
  }
  return std::nullopt;
}

std::optional<RefusedPlace> refused_place(bool all_powerful_root, const std::vector<RunPlace>& places) {
  // The folders above the places are mostly the same few: each is judged once.
  HandJudge judge(::geteuid());
  for (const auto& place : places) {
    if (auto found = judged(place, all_powerful_root, judge)) return found;
  }
  return std::nullopt;
}

std::optional<RefusedPlace> refused_run_place(std::string_view identifier,
                                              const std::vector<RunPlace>& more) {
  std::vector<RunPlace> places = run_places(identifier);
  places.insert(places.end(), more.begin(), more.end());
  return refused_place(runs_as_all_powerful_root(), places);
}

std::optional<RefusedPlace> refused_write(const fs::path& file, HandJudge* judge) {
  HandJudge own(::geteuid());
  return judged({file, "file", "", false}, runs_as_all_powerful_root(), judge != nullptr ? *judge : own);
}

namespace {

std::string with_article(std::string_view role) {
  const bool vowel = !role.empty() && std::string_view("aeiou").find(role.front()) != std::string_view::npos;
  return (vowel ? "an " : "a ") + std::string(role);
}

// What the maker of a link on a place's path could do with it.
std::string link_harm(Stake stake, bool as_root) {
  if (stake == Stake::records)
    return "into a folder of theirs, whose sessions Vigil would take for yours and upload";
  if (as_root) return "into their own folders as well, and whatever Vigil wrote there would be root's";
  return "into a folder of theirs, where they could read whatever Vigil wrote there or put their own files "
         "in "
         "its place, or onto a file of yours, which Vigil would write over";
}

// What whoever may change a place could do.
std::string_view hand_harm(Stake stake) {
  switch (stake) {
    case Stake::sends:
      return "could change where Vigil sends your data and what it runs";
    case Stake::records:
      return "could have Vigil take sessions of theirs for yours and upload them";
    case Stake::writes:
      break;
  }
  return "could read what Vigil writes there or put their own files in its place";
}

}  // namespace

std::string refused_start_sentence(const RefusedPlace& found, bool as_root) {
  std::string what = "the " + std::string(found.role) + " " + found.path.string();
  std::string how = std::string(found.variable);
  if (!found.named.empty())
    how += (how.empty() ? "" : ", ") + found.named.string() + " relative to the working folder";
  if (!how.empty()) what += " (" + how + ")";
  const std::string started =
      std::string("Harborlume Vigil was started") + (as_root ? " as root" : "") + " with ";
  const std::string owner = user_phrase(found.owner);
  switch (found.why) {
    case RefusedPlace::Why::others_link: {
      // The link's maker is not whose folder it leads to: starting as them is no remedy.
      return started + what + ", which goes through " + found.through->link.string() +
             ", a symbolic link that " + owner + " made in " + found.through->folder.string() + ", " +
             link_folder_phrase(*found.through) + ". That link leads wherever " + owner +
             " chooses: " + link_harm(found.stake, as_root) + ", so it changed nothing. Start Vigil with " +
             with_article(found.role) + " whose path follows no link but " +
             (as_root ? "root's own, or as the user whose folder you meant it to be, without sudo."
                      : "your own or root's.");
    }
    case RefusedPlace::Why::unresolvable:
      return started + what + ", whose path the system can't resolve (" + found.unresolved +
             "). Where its writes would land can't be known, so it changed nothing. Mend or remove the "
             "symbolic links on that path, or start Vigil as the user whose folder it is, without sudo.";
    case RefusedPlace::Why::others_hand: {
      const bool itself = found.at_fault == found.path || found.at_fault == found.link_end;
      const std::string subject =
          found.at_fault == found.link_end ? ", a link whose end " + found.link_end.string() : ", which";
      std::string why;
      if (found.open_to_others) {
        std::array<char, 8> mode{};
        std::snprintf(mode.data(), mode.size(), "%04o", static_cast<unsigned>(found.mode));
        why = itself ? subject + " other users may write to (mode " + std::string(mode.data()) + ")"
                     : ", and other users may write to " + found.at_fault.string() + " on its path (mode " +
                           std::string(mode.data()) + ")";
      } else {
        why = itself ? subject + " belongs to " + owner
                     : ", which lies in " + found.at_fault.string() + ", a folder of " + owner + "'s";
      }
      const std::string elsewhere = "Vigil with " + with_article(found.role) + " in folders of your own.";
      std::string remedy = "Start " + elsewhere;
      if (found.open_to_others && found.owner == ::geteuid()) {
        remedy = "Run chmod go-w " + found.at_fault.string() + ", or start " + elsewhere;
      } else if (found.theirs_in_own_folder) {
        // The folder is the user's: moving the file aside is theirs to do, and the start then makes
        // its own.
        remedy = "It is " + owner +
                 "'s file in a folder of yours: move it out of the way, and Vigil will "
                 "start without it.";
      }
      return started + what + why + ". Whoever may change it " + std::string(hand_harm(found.stake)) +
             ", so it changed nothing. " + remedy;
    }
    case RefusedPlace::Why::others_folder:
      break;
  }
  what += found.link_end.empty() ? ", which belongs to " + owner
                                 : ", a link whose end " + found.link_end.string() + " belongs to " + owner;
  const auto name = user_name(found.owner);
  const std::string as = name ? *name : "that user (" + owner + ")";
  return started + what + ". Whatever it wrote there would be root's, and " + owner +
         "'s own programs could no longer use it, so it changed nothing. Start Vigil as " + as +
         ", without sudo.";
}

std::optional<std::string> start_refusal(std::string_view identifier, const std::vector<RunPlace>& more) {
  if (const auto found = refused_run_place(identifier, more))
    return refused_start_sentence(*found, runs_as_all_powerful_root());
  return std::nullopt;
}

}  // namespace vigil::platform
