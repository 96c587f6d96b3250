/*
 * Lists the places where each supported assistant may keep its data, from the home folder, the
 * roaming application data and an environment lookup, without touching the file system. Each tool
 * in `kFinders` has a finder that appends its candidates to a vector, using one `RootPlaces` built
 * in `table_root_candidates`. A candidate keeps the name of the variable that produced it, and
 * `operator/` carries that name and its kind down every appended path. `session_places` gathers
 * the Claude account files, Codex's home, Cursor's folders and the table's candidates, and turns
 * each one into a `RunPlace` with the stake `records`.
 */
#include "collector/root_candidates.hpp"

#include <array>

#include "platform/folders.hpp"

namespace vigil {
namespace fs = std::filesystem;
namespace {

// The editors that keep a VS Code-style "User" folder under the roaming application data, in the
// order the root finders expect (VS Code and its Insiders build first).
constexpr std::array<std::string_view, 6> kEditors = {"Code",   "Code - Insiders", "VSCodium",
                                                      "Cursor", "Windsurf",        "Kiro"};

// Only the first two editors (VS Code and its Insiders build) host the Copilot chat.
constexpr std::size_t kCopilotEditors = 2;

// Extension folders under an editor's globalStorage.
constexpr std::string_view kClineExtension = "saoudrizwan.claude-dev";
constexpr std::string_view kRooExtension = "rooveterinaryinc.roo-cline";
constexpr std::string_view kKiloExtension = "kilocode.kilo-code";

// Adds one "tasks" folder per editor "User" folder, for example
// Code/User/globalStorage/saoudrizwan.claude-dev/tasks. Without the roaming application data
// `p.editors` is empty and nothing is added.
void extension_tasks(const RootPlaces& p, std::string_view extension, std::vector<RootCandidate>& out) {
  for (const RootCandidate& e : p.editors)
    out.push_back(e / "globalStorage" / std::string(extension) / "tasks");
}

void copilot_roots(const RootPlaces& p, std::vector<RootCandidate>& out) {
  // Both bounds are needed because `editors` may be empty. Since `kEditors` lists Code and Code -
  // Insiders first, these are the first two entries.
  for (std::size_t i = 0; i < p.editors.size() && i < kCopilotEditors; ++i) {
    out.push_back(p.editors[i] / "workspaceStorage");
    out.push_back(p.editors[i] / "globalStorage" / "emptyWindowChatSessions");
  }
  // A set COPILOT_HOME names the Copilot folder itself, and "session-state" is appended under it
  // while the candidate stays attributed to COPILOT_HOME.
  out.push_back(p.var_or("COPILOT_HOME", p.home / ".copilot") / "session-state");
}

void gemini_roots(const RootPlaces& p, std::vector<RootCandidate>& out) {
  // Here the variable names the parent of ".gemini", not the folder itself. Its fallback is the
  // home folder.
  out.push_back(p.var_or("GEMINI_CLI_HOME", p.home) / ".gemini" / "tmp");
}

void qwen_roots(const RootPlaces& p, std::vector<RootCandidate>& out) {
  out.push_back(p.var_or("QWEN_HOME", p.home / ".qwen") / "projects");
}

void opencode_roots(const RootPlaces& p, std::vector<RootCandidate>& out) {
  out.push_back(p.data_home / "opencode");
  // OPENCODE_DB names a database file. `Kind::file` makes `session_place` mark it as not a folder,
  // and `place_role` calls it a database.
  if (auto db = p.env("OPENCODE_DB"))
    out.push_back({platform::expand_home(*db, p.home.path), "OPENCODE_DB", RootCandidate::Kind::file});
}

void cline_roots(const RootPlaces& p, std::vector<RootCandidate>& out) {
  extension_tasks(p, kClineExtension, out);
  out.push_back(p.home / ".cline" / "data" / "tasks");
}

void roo_roots(const RootPlaces& p, std::vector<RootCandidate>& out) {
  extension_tasks(p, kRooExtension, out);
}

void kilo_roots(const RootPlaces& p, std::vector<RootCandidate>& out) {
  extension_tasks(p, kKiloExtension, out);
  // A set KILO_DATA_DIR is used as it stands, with nothing appended.
  out.push_back(p.var_or("KILO_DATA_DIR", p.data_home / "kilo"));
}

void amp_roots(const RootPlaces& p, std::vector<RootCandidate>& out) {
  out.push_back(p.data_home / "amp" / "threads");
}

void windsurf_roots(const RootPlaces& p, std::vector<RootCandidate>& out) {
  out.push_back(p.home / ".codeium" / "windsurf");
}

void kiro_roots(const RootPlaces& p, std::vector<RootCandidate>& out) {
  out.push_back(p.home / ".kiro");
}

using RootFinder = void (*)(const RootPlaces& places, std::vector<RootCandidate>& out);

// Finders run in this order, and a tool whose finder appends nothing is left out of the result.
constexpr std::pair<Tool, RootFinder> kFinders[] = {
    {Tool::copilot, copilot_roots},   {Tool::gemini_cli, gemini_roots}, {Tool::qwen_code, qwen_roots},
    {Tool::opencode, opencode_roots}, {Tool::cline, cline_roots},       {Tool::roo_code, roo_roots},
    {Tool::kilo_code, kilo_roots},    {Tool::amp, amp_roots},           {Tool::windsurf, windsurf_roots},
    {Tool::kiro, kiro_roots},
};

// The roaming application data, named by XDG_CONFIG_HOME when that is where it lies.
RootCandidate app_data_of(const fs::path& app_data, const EnvLookup& env) {
  // Attribution needs an exact path comparison: a differently spelled XDG_CONFIG_HOME leaves the
  // variable empty.
  const auto xdg = env("XDG_CONFIG_HOME");
  return {app_data, xdg && fs::path(*xdg) == app_data ? "XDG_CONFIG_HOME" : ""};
}

// How a sentence names a place of `tool`'s.
std::string_view place_role(Tool tool, RootCandidate::Kind kind) {
  // Claude Code, Codex and Cursor have no finder, but `session_places` still passes them here.
  switch (tool) {
    case Tool::claude_code:
      return "Claude Code folder";
    case Tool::codex:
      return "Codex folder";
    case Tool::cursor:
      return "Cursor folder";
    case Tool::copilot:
      return "Copilot folder";
    case Tool::gemini_cli:
      return "Gemini CLI folder";
    case Tool::qwen_code:
      return "Qwen Code folder";
    case Tool::opencode:
      return kind == RootCandidate::Kind::file ? "OpenCode database" : "OpenCode folder";
    case Tool::cline:
      return "Cline folder";
    case Tool::roo_code:
      return "Roo Code folder";
    case Tool::kilo_code:
      return "Kilo Code folder";
    case Tool::amp:
      return "Amp folder";
    case Tool::windsurf:
      return "Windsurf folder";
    case Tool::kiro:
      return "Kiro folder";
  }
  // Reached only by a `Tool` value outside the cases above.
  return "folder";
}

}  // namespace

platform::RunPlace session_place(Tool tool, const RootCandidate& c) {
  // The folder flag is true only for `Kind::folder`, so the OpenCode database is judged as a file.
  return {c.path, place_role(tool, c.kind), c.variable, c.kind == RootCandidate::Kind::folder,
          platform::Stake::records};
}

RootCandidate RootPlaces::var_or(std::string_view name, const RootCandidate& fallback) const {
  // A set variable wins over the fallback, with "~" expanded against the home folder. The result
  // carries the variable's name.
  if (auto v = env(name)) return {platform::expand_home(*v, home.path), name};
  return fallback;
}

std::vector<std::pair<Tool, std::vector<RootCandidate>>> table_root_candidates(
    const fs::path& home, const std::optional<fs::path>& app_data, const EnvLookup& env) {
  const RootCandidate home_place{home};
  // Without XDG_DATA_HOME the default ~/.local/share carries no variable.
  const RootCandidate data_home = [&]() -> RootCandidate {
    if (auto v = env("XDG_DATA_HOME")) return {platform::expand_home(*v, home), "XDG_DATA_HOME"};
    return {home / ".local" / "share"};
  }();
  std::vector<RootCandidate> editors;
  if (app_data) {
    // Gives six "User" folders in `kEditors` order, which the finders index by position.
    for (auto name : kEditors) editors.push_back(app_data_of(*app_data, env) / std::string(name) / "User");
  }
  // `places` refers to locals and to `editors` through a span, so it is valid only while this
  // function runs.
  const RootPlaces places{home_place, data_home, editors, env};
  std::vector<std::pair<Tool, std::vector<RootCandidate>>> out;
  for (const auto& [tool, find] : kFinders) {
    std::vector<RootCandidate> candidates;
    find(places, candidates);
    if (!candidates.empty()) out.emplace_back(tool, std::move(candidates));
  }
  return out;
}

RootCandidate codex_home_of(const fs::path& home, const std::optional<std::string>& codex_home) {
  if (codex_home) return {platform::expand_home(*codex_home, home), "CODEX_HOME"};
  return {home / ".codex"};
}

std::vector<RootCandidate> cursor_candidates(const fs::path& home, const std::optional<fs::path>& app_data,
                                             const EnvLookup& env) {
  std::vector<RootCandidate> out;
  if (app_data) out.push_back(app_data_of(*app_data, env) / "Cursor");
  out.push_back({home / ".cursor"});
  return out;
}

std::vector<platform::RunPlace> session_places() {
  // Without a known profile folder the home is an empty path, and defaults such as ".codex" come
  // out relative.
  const fs::path home = platform::profile_dir().value_or(fs::path{});
  const auto app_data = platform::roaming_app_data_dir();
  const EnvLookup env = platform::env_value;
  std::vector<platform::RunPlace> places;
  // Read when the folder holds none of its own.
  for (const fs::path& folder : platform::claude_config_folders(home, env("CLAUDE_CONFIG_DIR")))
    places.push_back({folder.parent_path() / ".claude.json", "Claude Code account file", "", false,
                      platform::Stake::records});
  // CODEX_HOME, when set, takes the place of ~/.codex.
  places.push_back(session_place(Tool::codex, codex_home_of(home, env("CODEX_HOME"))));
  for (const auto& cursor : cursor_candidates(home, app_data, env))
    places.push_back(session_place(Tool::cursor, cursor));
  // The table's tools come last, each candidate getting its tool's role text.
  for (const auto& [tool, candidates] : table_root_candidates(home, app_data, env)) {
    for (const auto& c : candidates) places.push_back(session_place(tool, c));
  }
  return places;
}

}  // namespace vigil
