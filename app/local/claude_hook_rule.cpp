/*
 * Builds the sentences that refuse turning the hook on or off. hook_refusal asks
 * platform::others_hand_in about each of the hook's two files in turn and stops at the first
 * fault. Both public functions join the same two helpers: others_hand, which says what gives
 * another user a hand, and remedy, which says what to do. Because both helpers switch on
 * fault.kind, a given fault reads the same in either sentence.
 */
#include "app/local/claude_hook_rule.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <string_view>
#include <system_error>

#include "app/local/claude_hook_files.hpp"
#include "platform/file_replace.hpp"
#include "platform/users.hpp"

namespace vigil::app::local {
namespace {

namespace fs = std::filesystem;
using Fault = platform::OwnedFileFault;

// `path` as the rule names what it judged: from the root, without "." or "..".
fs::path as_judged(const fs::path& path) {
  // When absolute() fails, the path is normalised as it was given. Otherwise, with the working
  // folder /home/u, "data/../x/f.json" becomes "/home/u/x/f.json".
  std::error_code ec;
  const fs::path full = fs::absolute(path, ec);
  return (ec ? path : full).lexically_normal();
}

// What gives another user a hand in `file`: the rest of a clause that has just named it.
std::string others_hand(const fs::path& file, const Fault& fault) {
  // The file is judged in the same form as fault.path, so a relative or dotted path still matches.
  // True means the file itself is at fault, false means a folder on its path.
  const bool itself = fault.path == as_judged(file);
  const std::string owner = platform::user_phrase(fault.owner);
  switch (fault.kind) {
    case Fault::Kind::unresolved:
      // A refused link names the link, who made it and the folder it is in; without one, the path
      // simply could not be resolved.
      if (fault.refused) {
        return ", whose path goes through " + fault.refused->link.string() + ", a symbolic link that " +
               platform::user_phrase(fault.refused->owner) + " made in " + fault.refused->folder.string() +
               ", " + platform::link_folder_phrase(*fault.refused);
      }
      return ", whose path the system can't resolve";
    case Fault::Kind::others:
      return itself ? ", which belongs to " + owner
                    : ", which lies in " + fault.path.string() + ", a folder of " + owner + "'s";
    case Fault::Kind::open_to_others: {
      // The mode is printed as four octal digits: a mode of 0775 gives "(mode 0775)", and 022
      // gives "(mode 0022)".
      const std::string mode = fmt::format("(mode {:04o})", static_cast<unsigned>(fault.mode));
      return itself ? ", which other users may write to " + mode
                    : ", and other users may write to " + fault.path.string() + " on its path " + mode;
    }
    // Changed and unreadable leave the switch and share the clause after it.
    case Fault::Kind::changed:
    case Fault::Kind::unreadable:
      break;
  }
  return ", whose path changed while Vigil read it";
}

// What the user can do about `fault`, before ", then <what they were doing>". A command is offered
// only for something of the user's own.
std::string remedy(const Fault& fault) {
  switch (fault.kind) {
    case Fault::Kind::open_to_others:
      // The owner is compared with the effective user ID, so chmod is offered only when this
      // process runs as that owner.
      if (fault.owner == ::geteuid()) return "Run chmod go-w " + fault.path.string();
      return "Ask your system administrator to stop other users from writing to " + fault.path.string();
    case Fault::Kind::others:
      return "Ask " + platform::user_phrase(fault.owner) + " or your system administrator to give " +
             fault.path.string() + " to you or to root";
    case Fault::Kind::unresolved:
      if (fault.refused) {
        return "Keep Vigil's data folder on a path that follows no link but your own or root's";
      }
      return "Mend the symbolic links on that path";
    case Fault::Kind::changed:
    case Fault::Kind::unreadable:
      break;
  }
  // Reached for changed and unreadable faults.
  return "Wait a moment";
}

}  // namespace

std::optional<std::string> hook_refusal(const fs::path& data_dir) {
  const struct {
    std::string_view name;
    std::string_view keeps;
  } files[] = {{kHookFileName, "your status line"},
               {kSettingsBackupFileName, "a copy of Claude Code's settings"}};
  // The hook file is judged first, so when both files fail, only its fault is named.
  for (const auto& file : files) {
    const fs::path path = data_dir / file.name;
    const auto fault = platform::others_hand_in(path);
    // A file that passes moves on to the next one, and none is returned once both pass.
    if (!fault) continue;
    return "Vigil can't add its status-line hook to Claude Code: it would keep " + std::string(file.keeps) +
           " in " + path.string() + others_hand(path, *fault) +
           ", and Vigil never runs or puts back what another user could have changed. Nothing was changed: "
           "Claude Code's settings are as they were. " +
           remedy(*fault) + ", then turn this on.";
  }
  return std::nullopt;
}

// Judges nothing itself: it only words the fault the caller got when reading hook_file.
std::string unhook_refusal(const fs::path& hook_file, const Fault& fault, const fs::path& settings_path) {
  return "Vigil can't turn off its status-line hook: it keeps the status line it replaced in " +
         hook_file.string() + others_hand(hook_file, fault) +
         ", so Vigil can't tell whether that is still yours, and won't write it back into Claude Code's "
         "settings, where Claude Code would run it. Nothing was changed, and until then Claude Code shows "
         "only "
         "Vigil's line. " +
         remedy(fault) + ", then turn this off; or put your own status line in place of Vigil's in " +
         settings_path.string() + " yourself.";
}

}  // namespace vigil::app::local
