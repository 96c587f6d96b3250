#pragma once
// Where each supported assistant may keep its data on this computer, before anything is known to
// exist there: what the environment names, else each tool's defaults under the home and the
// roaming application data. The scan keeps the candidates that exist (collector/roots.hpp); the
// start judges every one of them, with the places it writes, so that nothing of another user's is
// read as the user's (session_places). Nothing here reads a file; the status-line mode links it.
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collector/tool.hpp"
#include "platform/run_places.hpp"

namespace vigil {

using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// A place where a tool's data may lie.
struct RootCandidate {
  enum class Kind { folder, file };
  std::filesystem::path path;
  // The environment variable that named it, a name that lasts as long as the program; empty for a
  // default.
  std::string_view variable{};
  Kind kind = Kind::folder;

  RootCandidate operator/(const std::filesystem::path& more) const { return {path / more, variable, kind}; }
};

// Where the data roots of the tools found through the environment may lie.
struct RootPlaces {
  const RootCandidate& home;
  const RootCandidate& data_home;  // XDG_DATA_HOME or ~/.local/share
  // The "User" folders of the VS Code-style editors, in `kEditors` order; empty without the
  // roaming application data.
  std::span<const RootCandidate> editors;
  const EnvLookup& env;

  // The variable's value with "~" expanded, named by it, else `fallback`.
  RootCandidate var_or(std::string_view name, const RootCandidate& fallback) const;
};

// The candidate roots of every tool but those whose homes are found by themselves (Claude Code,
// Codex, Cursor), in `kAllTools` order; a tool without candidates is left out.
std::vector<std::pair<Tool, std::vector<RootCandidate>>> table_root_candidates(
    const std::filesystem::path& home, const std::optional<std::filesystem::path>& app_data,
    const EnvLookup& env);

// Codex's home: `codex_home` ($CODEX_HOME, "~" for `home`) when given, else ~/.codex.
RootCandidate codex_home_of(const std::filesystem::path& home, const std::optional<std::string>& codex_home);

// Cursor's folders: "Cursor" in the roaming application data, then ~/.cursor.
std::vector<RootCandidate> cursor_candidates(const std::filesystem::path& home,
                                             const std::optional<std::filesystem::path>& app_data,
                                             const EnvLookup& env);

// A candidate of `tool`'s as a place of the start, with the stake `records`.
platform::RunPlace session_place(Tool tool, const RootCandidate& candidate);

// Every folder and file that Vigil reads sessions or accounts from, as this process's environment
// names it or by its default under the home, whether it exists or not: places of the start
// (platform/run_places.hpp), each with the stake `records`, judged with the run's own by the same
// rule. Besides Claude Code's folders, which run_places lists itself: the ".claude.json" beside
// each, Codex's home, Cursor's folders and every candidate root of the other tools.
std::vector<platform::RunPlace> session_places();

}  // namespace vigil
