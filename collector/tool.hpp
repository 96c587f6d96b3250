#pragma once
// The supported assistants. The order is fixed: status lists and per-tool scan steps follow it,
// and the names are the `tool` column of every store table and every tool field in JSON.
#include <array>
#include <optional>
#include <string_view>

namespace vigil {

enum class Tool {
  claude_code,
  codex,
  cursor,
  copilot,
  gemini_cli,
  qwen_code,
  opencode,
  cline,
  roo_code,
  kilo_code,
  amp,
  windsurf,
  kiro,
};

inline constexpr std::array<Tool, 13> kAllTools = {
    Tool::claude_code, Tool::codex,    Tool::cursor, Tool::copilot,  Tool::gemini_cli,
    Tool::qwen_code,   Tool::opencode, Tool::cline,  Tool::roo_code, Tool::kilo_code,
    Tool::amp,         Tool::windsurf, Tool::kiro,
};

constexpr std::string_view tool_as_str(Tool t) {
  constexpr std::array<std::string_view, 13> names = {
      "claude_code", "codex",    "cursor",    "copilot", "gemini_cli", "qwen_code", "opencode",
      "cline",       "roo_code", "kilo_code", "amp",     "windsurf",   "kiro",
  };
  return names[static_cast<std::size_t>(t)];
}

// Exact, case-sensitive match against the names in table order.
constexpr std::optional<Tool> tool_parse(std::string_view text) {
  for (Tool t : kAllTools) {
    if (tool_as_str(t) == text) return t;
  }
  return std::nullopt;
}

}  // namespace vigil
