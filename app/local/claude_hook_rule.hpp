#pragma once
// Where Claude Code's status-line hook may change Claude Code's settings: only where its own files
// pass the rule that their readers hold them to (platform/owned_file.hpp). The status-line mode runs
// the entry kept in claude-statusline.json, and turning the hook off writes it, and the copy in
// claude-settings.backup.json, back into Claude Code's settings, only when no other user could have
// written them. A hook that went in where they fail would take the user's status line out of
// Claude Code's settings with no way back: the mode would not run it and turning the hook off would
// not put it back. So the hook goes in only where both files pass, and is turned off only while
// the kept entry can be read under the rule.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/owned_file.hpp"

namespace vigil::app::local {

// Why the hook may not go in with its files in `data_dir`: another user could have a hand in
// claude-statusline.json or claude-settings.backup.json there, or in a folder above them, whether
// they exist yet or not (platform::others_hand_in). The sentence names the file or folder at fault
// and whose it is, says that the user's status line stays in Claude Code's settings, and what to
// do; none when both files pass.
std::optional<std::string> hook_refusal(const std::filesystem::path& data_dir);

// Why the hook may not be turned off: the kept entry in `hook_file` could not be read under the
// rule, for `fault`. The sentence names the file or folder at fault and whose it is, says that
// nothing was changed and that Claude Code shows Vigil's line meanwhile, and what to do, down to
// putting the status line back into `settings_path` by hand.
std::string unhook_refusal(const std::filesystem::path& hook_file, const platform::OwnedFileFault& fault,
                           const std::filesystem::path& settings_path);

}  // namespace vigil::app::local
