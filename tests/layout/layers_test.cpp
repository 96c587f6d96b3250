// Who may include whom. Each folder's rule lists the folders (or single headers) its sources may
// include besides its own folder; a source belongs to the deepest folder named here. Nothing may
// include app/shell but app/main.cpp, and only app/shell may include platform/gui, because no
// rule but theirs names them. The subsystems may include app/context: the command table and
// registry they register their commands in, and the compiled-in configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A source in `folder` may include anything in its own folder, plus every entry of may_include,
// each matched either as a whole folder or as one exact header path.
struct Rule {
  std::string_view folder;
  std::vector<std::string_view> may_include;  // folders, or headers given by their full path
};

const std::vector<Rule>& rules() {
  // Built once on first use; the order of entries does not matter, because folder_of picks the
  // longest folder that matches.
  static const std::vector<Rule> table = {
      {"base", {}},
      {"platform", {"base"}},
      {"platform/gui", {"base", "platform"}},
      {"collector",
       {"base", "platform/process.hpp", "platform/folders.hpp", "platform/run_places.hpp",
        "platform/others_hand.hpp", "platform/unique_fd.hpp", "collector/readers"}},
      {"collector/readers", {"base", "collector"}},
      {"collector/insights", {"base", "collector", "collector/readers"}},
      {"app/context", {"base"}},
      {"app/api", {"base", "platform", "app/context"}},
      {"app/sync",
       {"base", "platform", "app/context", "app/api", "collector", "collector/readers",
        "collector/insights"}},
      {"app/local",
       {"base", "platform", "app/context", "collector", "collector/readers", "collector/insights"}},
      {"app/update", {"base", "platform", "app/context", "app/api"}},
      {"app/statusline", {"base", "app/local/claude_hook_files.hpp"}},
      {"app/shell",
       {"base", "platform", "platform/gui", "collector", "collector/readers", "collector/insights",
        "app/context", "app/api", "app/sync", "app/local", "app/update", "app/statusline"}},
      {"app", {"app/shell"}},  // main.cpp
  };
  return table;
}

// The '/' after the prefix is required, so "applications/x.hpp" is not inside "app", and a path
// equal to the folder itself is not inside it.
bool inside(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// The deepest folder of the table that holds `path`; none for a path outside every folder.
std::optional<std::string_view> folder_of(std::string_view path) {
  std::optional<std::string_view> best;
  for (const Rule& rule : rules()) {
    // When several folders hold the path the longest one wins: "collector/readers/amp.cpp" is
    // inside both "collector" and "collector/readers", and the 17-character one is kept.
    if (inside(path, rule.folder) && (!best || rule.folder.size() > best->size())) best = rule.folder;
  }
  return best;
}

// Only called with a folder taken from the table, such as folder_of's result, so find_if always
// finds a match.
const Rule& rule_of(std::string_view folder) {
  return *std::find_if(rules().begin(), rules().end(), [&](const Rule& r) { return r.folder == folder; });
}

// Whether a source in `from` may include `target` (a repository-relative path).
bool allowed(std::string_view from, std::string_view target) {
  const auto to = folder_of(target);
  // This covers every include whose path lies under no table folder, such as <gtest/gtest.h> or
  // "nlohmann/json.hpp".
  if (!to) return true;  // a system or third-party header
  // Only the exact same folder counts here, so a parent does not reach its subfolders and a
  // subfolder does not reach its parent: "collector" lists "collector/readers", and
  // "collector/readers" lists "collector".
  if (*to == from) return true;
  const auto& may = rule_of(from).may_include;
  // Example: from "collector", "platform/process.hpp" has folder "platform", which is not listed,
  // but the full path is, so it is allowed; "platform/opener.hpp" matches neither and is refused.
  return std::any_of(may.begin(), may.end(), [&](std::string_view m) { return m == *to || m == target; });
}

struct Violation {
  std::string where;  // file:line
  std::string target;
};

std::vector<Violation> violations_in(const fs::path& root) {
  // Anchored at the start of the line, so an include inside a // comment is not matched; the
  // capture is the path between the brackets or quotes.
  static const std::regex include_line(R"(^\s*#\s*include\s*[<"]([^>"]+)[>"])");
  std::vector<Violation> found;
  // Only these four source trees are scanned; tests and support code are never checked.
  for (const char* top : {"base", "platform", "collector", "app"}) {
    if (!fs::exists(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".h")) continue;
      // generic_string() gives forward slashes, so the relative path compares against the table's
      // "a/b" folder names on any platform.
      const std::string rel = fs::relative(entry.path(), root).generic_string();
      const auto from = folder_of(rel);
      if (!from) continue;
      std::ifstream in(entry.path());
      std::string line;
      // Numbering starts at 1 so that the file:line in a report points at the right line.
      for (int number = 1; std::getline(in, line); ++number) {
        std::smatch m;
        if (std::regex_search(line, m, include_line) && !allowed(*from, m[1].str())) {
          found.push_back({rel + ":" + std::to_string(number), m[1].str()});
        }
      }
    }
  }
  return found;
}

TEST(Layers, NoSourceIncludesAFolderItMayNot) {
  const auto found = violations_in(VIGIL_SOURCE_DIR);
  // Each violation is reported on its own, so one run lists all of them rather than only the
  // first.
  for (const auto& v : found) ADD_FAILURE() << v.where << " may not include " << v.target;
  EXPECT_TRUE(found.empty());
}

TEST(Layers, RulesAnswerAsWritten) {
  struct Case {
    std::string_view from, target;
    bool ok;
  };
  const Case cases[] = {
      {"base", "base/result.hpp", true},
      {"base", "collector/store.hpp", false},
      {"base", "nlohmann/json.hpp", true},
      {"platform", "platform/gui/webview.hpp", false},
      {"platform/gui", "platform/process.hpp", true},
      {"collector", "platform/process.hpp", true},
      {"collector", "platform/opener.hpp", false},
      {"collector", "collector/readers/codex.hpp", true},
      {"collector/readers", "collector/insights/prices.hpp", false},
      {"collector/insights", "collector/store.hpp", true},
      {"app/context", "app/shell/panic_log.hpp", false},
      {"app/api", "collector/store.hpp", false},
      {"app/sync", "app/api/client.hpp", true},
      {"app/sync", "app/local/limits.hpp", false},
      {"app/local", "collector/insights/statistics.hpp", true},
      {"app/update", "app/sync/engine.hpp", false},
      {"app/local", "app/context/command_registry.hpp", true},
      {"app/statusline", "app/local/claude_hook_files.hpp", true},
      {"app/statusline", "app/local/limits.hpp", false},
      {"app/statusline", "platform/gui/toolkit.hpp", false},
      {"app/shell", "platform/gui/webview.hpp", true},
      {"app/local", "app/shell/commands.hpp", false},
      {"app", "app/shell/entry.hpp", true},
  };
  for (const Case& c : cases) EXPECT_EQ(allowed(c.from, c.target), c.ok) << c.from << " -> " << c.target;
}

TEST(Layers, ASourceBelongsToItsDeepestFolder) {
  EXPECT_EQ(folder_of("platform/gui/webview.cpp"), "platform/gui");
  EXPECT_EQ(folder_of("app/main.cpp"), "app");
  EXPECT_EQ(folder_of("collector/readers/amp.cpp"), "collector/readers");
  // "applications" starts with "app" but has no '/' right after it, so it belongs to no folder.
  EXPECT_EQ(folder_of("applications/x.hpp"), std::nullopt);
  // Paths are taken from the repository root, so a tests/ path never matches a top-level folder.
  EXPECT_EQ(folder_of("tests/app/x.cpp"), std::nullopt);
}

}  // namespace
