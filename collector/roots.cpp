#include "collector/roots.hpp"

#include "collector/store.hpp"

namespace vigil {

// Discovery of the assistants' folders is filled in by the roots module; until then no tool is found.
ToolRoots discover_roots() {
  return {};
}

std::span<const std::filesystem::path> roots_of(const ToolRoots& roots, Tool tool) {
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

}  // namespace vigil
