/*
 * Finds the folders where each supported tool keeps its data, keeping only those that exist now
 * and that the start's rule accepts, and lists the folders under them for watching. discover_roots
 * joins two sources. tool_homes checks the claude, codex and cursor locations, each in its own
 * way. tool_root_table checks every tool that table_root_candidates names. roots_of maps a Tool to
 * its list, and watch_roots pairs each root with the walked folder names from tool_table.
 * Filesystem errors count as "not there" and are never thrown.
 */
#include "collector/roots.hpp"

#include <set>
#include <system_error>

#include "collector/readers/tool_table.hpp"
#include "collector/store.hpp"
#include "platform/folders.hpp"

namespace vigil {
namespace fs = std::filesystem;

namespace {

// With the error_code overload, a missing or unreadable path gives false instead of throwing.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// A status that fails to read counts as absent, and since status follows links, so does a dangling
// link.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

// Whether nothing of another user's has a hand in the candidate, by the start's own rule
// (platform/run_places.hpp): one that came to be after the start (a folder another user made at a
// /tmp name that CODEX_HOME names) is judged when it is found, and left out.
bool the_users(Tool tool, const RootCandidate& c) {
  return !platform::refused_place(platform::runs_as_all_powerful_root(), {session_place(tool, c)});
}

// Candidates keep their given order, so deduplication keeps the first of each.
std::vector<fs::path> keep_existing(Tool tool, std::vector<RootCandidate> candidates) {
  std::vector<fs::path> kept;
  for (auto& c : candidates) {
    if (path_exists(c.path) && the_users(tool, c)) kept.push_back(std::move(c.path));
  }
  return dedup_paths(kept);
}

}  // namespace

// Keeps the first path of each group that resolves to the same canonical path, in input order; a
// path canonical cannot resolve is compared by its own text. Example: existing "/a/b" then
// "/a/./b" gives only "/a/b".
std::vector<fs::path> dedup_paths(const std::vector<fs::path>& paths) {
  std::vector<fs::path> out;
  std::set<fs::path> seen;
  for (const auto& p : paths) {
    std::error_code ec;
    fs::path key = fs::canonical(p, ec);
    if (ec) key = p;
    if (seen.insert(key).second) out.push_back(p);
  }
  return out;
}

ToolRoots tool_homes(const fs::path& home, const std::optional<std::string>& claude_config_dir,
                     const std::optional<std::string>& codex_home) {
  ToolRoots roots;

  std::vector<fs::path> with_projects;
  for (auto& p : platform::claude_config_folders(home, claude_config_dir)) {
    // A Claude folder counts only if it holds a "projects" folder.
    if (is_dir(p / "projects") && the_users(Tool::claude_code, {p})) with_projects.push_back(std::move(p));
  }
  roots.claude_homes = dedup_paths(with_projects);

  const RootCandidate codex = codex_home_of(home, codex_home);
  // Codex gives at most one root.
  if (is_dir(codex.path) && the_users(Tool::codex, codex)) roots.codex_homes.push_back(codex.path);

  for (auto& cursor : cursor_candidates(home, platform::roaming_app_data_dir(), env_value)) {
    if (is_dir(cursor.path) && the_users(Tool::cursor, cursor))
      roots.cursor_dirs.push_back(std::move(cursor.path));
  }
  return roots;
}

std::map<Tool, std::vector<fs::path>> tool_root_table(const fs::path& home,
                                                      const std::optional<fs::path>& app_data,
                                                      const EnvLookup& env) {
  std::map<Tool, std::vector<fs::path>> table;
  for (auto& [tool, candidates] : table_root_candidates(home, app_data, env)) {
    auto kept = keep_existing(tool, std::move(candidates));
    // A tool with no kept root gets no entry, so roots_of gives it an empty span.
    if (!kept.empty()) table.emplace(tool, std::move(kept));
  }
  return table;
}

ToolRoots discover_roots() {
  // Without a profile folder, home is an empty path.
  const fs::path home = platform::profile_dir().value_or(fs::path{});
  ToolRoots roots = tool_homes(home, env_value("CLAUDE_CONFIG_DIR"), env_value("CODEX_HOME"));
  roots.by_tool = tool_root_table(home, platform::roaming_app_data_dir(), env_value);
  return roots;
}

// The span views a vector inside `roots` and is valid only while `roots` lives unchanged.
std::span<const fs::path> roots_of(const ToolRoots& roots, Tool tool) {
  switch (tool) {
    case Tool::claude_code:
      return roots.claude_homes;
    case Tool::codex:
      return roots.codex_homes;
    case Tool::cursor:
      return roots.cursor_dirs;
    default: {
      auto it = roots.by_tool.find(tool);
      if (it == roots.by_tool.end()) return {};
      return it->second;
    }
  }
}

std::vector<fs::path> watch_roots(const Collector& collector) {
  const ToolRoots& roots = collector.roots;
  std::vector<fs::path> out;
  // The folders the candidate walk walks; a tool whose roots are not walked is not watched.
  for (const ToolEntry& entry : tool_table()) {
    for (const fs::path& root : roots_of(roots, entry.tool)) {
      for (const WalkedFolder& folder : entry.folders) {
        // An empty folder name means the root itself; an optional folder is watched only if it
        // exists now, a required one even when absent.
        fs::path dir = folder.name.empty() ? root : root / folder.name;
        if (!folder.optional || is_dir(dir)) out.push_back(std::move(dir));
      }
    }
  }
  return out;
}

}  // namespace vigil
