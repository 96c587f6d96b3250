#pragma once
// Where each supported assistant keeps its data on this computer. Roots are found once, when built;
// nothing here watches or refreshes them.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "collector/root_candidates.hpp"
#include "collector/tool.hpp"
#include "platform/folders.hpp"

namespace vigil {

class Collector;

struct ToolRoots {
  std::vector<std::filesystem::path> claude_homes;
  std::vector<std::filesystem::path> codex_homes;
  std::vector<std::filesystem::path> cursor_dirs;
  // Only copilot, gemini_cli, qwen_code, opencode, cline, roo_code, kilo_code, amp, windsurf, kiro.
  std::map<Tool, std::vector<std::filesystem::path>> by_tool;

  friend bool operator==(const ToolRoots&, const ToolRoots&) = default;
};

// Builds the roots from the profile folder, the roaming application-data folder and the
// environment; keeps only locations that exist now and that no other user has a hand in, as the
// start judges them (session_places). Never fails.
ToolRoots discover_roots();

ToolRoots tool_homes(const std::filesystem::path& home, const std::optional<std::string>& claude_config_dir,
                     const std::optional<std::string>& codex_home);

std::map<Tool, std::vector<std::filesystem::path>> tool_root_table(
    const std::filesystem::path& home, const std::optional<std::filesystem::path>& app_data,
    const EnvLookup& env);

// The environment's variables and "~", read as platform/folders reads them.
using platform::env_value;
using platform::expand_home;

std::vector<std::filesystem::path> dedup_paths(const std::vector<std::filesystem::path>& paths);

std::span<const std::filesystem::path> roots_of(const ToolRoots& roots, Tool tool);

// The locations whose folders the sync loop watches for changes.
std::vector<std::filesystem::path> watch_roots(const Collector& collector);

}  // namespace vigil
