#include "collector/readers/tool_table.hpp"

#include <utility>

#include "base/utf8.hpp"
#include "collector/readers/accounts.hpp"
#include "collector/readers/amp.hpp"
#include "collector/readers/cline.hpp"
#include "collector/readers/copilot.hpp"
#include "collector/readers/gemini_qwen.hpp"
#include "collector/readers/opencode.hpp"
#include "collector/readers/session_state.hpp"
#include "collector/reaggregate.hpp"

namespace vigil {
namespace fs = std::filesystem;
namespace {

// ---- Where the files lie

// Claude Code's transcripts lie below "projects" of each home (the discovery keeps only homes that
// have one); Codex keeps live and archived rollouts in two folders, either of which may be missing.
constexpr WalkedFolder kClaudeFolders[] = {{"projects"}};
constexpr WalkedFolder kCodexFolders[] = {{"sessions", true}, {"archived_sessions", true}};
constexpr WalkedFolder kRootsThemselves[] = {{""}};

// Walk depths: the walked folder is depth 0, its entries depth 1.
constexpr int kClaudeWalkDepth = 8;
constexpr int kCodexWalkDepth = 6;
constexpr int kToolWalkDepth = 4;

// ---- How a found file is read

ReadKind chat_kind(ChatFileKind kind) {
  switch (kind) {
    case ChatFileKind::lines:
      return ReadKind::Lines;
    case ChatFileKind::whole_file:
      return ReadKind::WholeFile;
    case ChatFileKind::none:
      break;
  }
  return ReadKind::Skip;
}

// A transcript directly in a project folder, or a sub-agent's below its session's folder.
ReadKind claude_kind(const FoundName& f) {
  if (!f.name.ends_with(".jsonl") || f.name == ".jsonl") return ReadKind::Skip;
  if (f.depth != 2) {
    const auto info = session_file_info_of_text(f.path_text());
    if (!info || !info->parent_session_id) return ReadKind::Skip;
  }
  return ReadKind::Lines;
}

ReadKind codex_kind(const FoundName& f) {
  switch (codex_file_kind(f.name)) {
    case CodexFileKind::lines:
      return ReadKind::Lines;
    case CodexFileKind::compressed_lines:
      return ReadKind::CompressedLines;
    case CodexFileKind::none:
      break;
  }
  return ReadKind::Skip;
}

// The tools below that recognise their files by a name that is valid UTF-8, and some by folders.
template <ReadKind (*Kind)(const fs::path& path, std::string_view name)>
ReadKind by_path(const FoundName& f) {
  if (!is_valid_utf8(f.name)) return ReadKind::Skip;
  return Kind(f.path(), f.name);
}

ReadKind copilot_kind(const fs::path& path, std::string_view name) {
  if (name == "events.jsonl") return ReadKind::Lines;
  if (is_chat_session_file(path)) return ReadKind::WholeFile;
  return ReadKind::Skip;
}

ReadKind gemini_kind(const fs::path& path, std::string_view) {
  return chat_kind(gemini_file_kind(path));
}

ReadKind qwen_kind(const fs::path& path, std::string_view) {
  return chat_kind(qwen_file_kind(path));
}

ReadKind opencode_kind(const fs::path& path, std::string_view) {
  if (is_opencode_db(path)) return ReadKind::Database;
  if (is_opencode_message_file(path)) return ReadKind::WholeFile;
  return ReadKind::Skip;
}

ReadKind cline_kind(const fs::path&, std::string_view name) {
  return name == "ui_messages.json" ? ReadKind::WholeFile : ReadKind::Skip;
}

// The Kilo Code extension keeps Cline's task files; its command-line tool, OpenCode's database.
ReadKind kilo_kind(const fs::path& path, std::string_view name) {
  if (is_opencode_db(path)) return ReadKind::Database;
  return cline_kind(path, name);
}

ReadKind amp_kind(const fs::path&, std::string_view name) {
  return name.starts_with("T-") && name.ends_with(".json") ? ReadKind::WholeFile : ReadKind::Skip;
}

// ---- Line readers

Result<std::optional<LineRun>> claude_lines(LineReadJob& job) {
  auto info = session_file_info(job.path);
  if (!info) return std::optional<LineRun>{};
  ClaudeState state = read_claude_state(job.state_text);
  state.scratch = std::move(job.scratch.claude);
  auto progress = job.read(
      [&](std::string_view line) { parse_claude_line_in_place(line, info->session_id, state, job.sink); });
  job.scratch.claude = std::move(state.scratch);
  if (!progress) return std::unexpected(progress.error());
  // The parser sees one file; the path alone tells whether it is a sub-agent's.
  if (auto it = job.sink.sessions.find(info->session_id); it != job.sink.sessions.end()) {
    it->second.is_subagent = info->parent_session_id.has_value();
    it->second.parent_session_id = info->parent_session_id;
  }
  return std::optional<LineRun>{LineRun{*progress, serialize_state(state)}};
}

Result<std::optional<LineRun>> codex_lines(LineReadJob& job) {
  CodexState state = read_codex_state(job.state_text).value_or(CodexState{});
  state.scratch = std::move(job.scratch.codex);
  auto progress = job.read([&](std::string_view line) { parse_codex_line_in_place(line, state, job.sink); });
  job.scratch.codex = std::move(state.scratch);
  if (!progress) return std::unexpected(progress.error());
  return std::optional<LineRun>{LineRun{*progress, serialize_state(state)}};
}

// The Copilot CLI and Qwen Code lines name their own session, so their State only passes through;
// a Gemini CLI log's first line decides its session.
template <class Parse>
Result<std::optional<LineRun>> session_state_lines(LineReadJob& job, Parse parse) {
  SessionState state = read_session_state(job.state_text);
  auto progress = job.read([&](std::string_view line) { parse(line, state); });
  if (!progress) return std::unexpected(progress.error());
  return std::optional<LineRun>{LineRun{*progress, serialize_state(state)}};
}

Result<std::optional<LineRun>> copilot_lines(LineReadJob& job) {
  return session_state_lines(
      job, [&](std::string_view line, SessionState&) { parse_copilot_cli_line(line, job.path, job.sink); });
}

Result<std::optional<LineRun>> gemini_lines(LineReadJob& job) {
  return session_state_lines(job, [&](std::string_view line, SessionState& state) {
    parse_gemini_line(line, job.path, state, job.sink);
  });
}

Result<std::optional<LineRun>> qwen_lines(LineReadJob& job) {
  return session_state_lines(
      job, [&](std::string_view line, SessionState&) { parse_qwen_line(line, job.path, job.sink); });
}

// ---- Whole-file readers and accounts

void opencode_message_file(const fs::path&, std::string_view bytes, RecordSink& sink) {
  read_opencode_message_file(bytes, sink);
}

// Claude Code may keep its account file beside its home folder rather than inside it.
std::optional<ToolAccount> claude_account(const fs::path& home) {
  const fs::path parent = home.has_relative_path() ? home.parent_path() : fs::path();
  return read_claude_account(home, is_valid_utf8(parent.native()) ? parent : fs::path());
}

// ---- The table

constexpr ToolEntry kTable[] = {
    {.tool = Tool::claude_code,
     .folders = kClaudeFolders,
     .walk_depth = kClaudeWalkDepth,
     .classify = claude_kind,
     .read_lines = claude_lines,
     .read_account = claude_account},
    {.tool = Tool::codex,
     .folders = kCodexFolders,
     .walk_depth = kCodexWalkDepth,
     .classify = codex_kind,
     .read_lines = codex_lines,
     .read_account = read_codex_account,
     .after_read = dedupe_codex_forks},
    // Cursor's folders give only its account; its usage is not in files Vigil reads.
    {.tool = Tool::cursor, .read_account = read_cursor_account},
    {.tool = Tool::copilot,
     .folders = kRootsThemselves,
     .walk_depth = kToolWalkDepth,
     .classify = by_path<copilot_kind>,
     .read_lines = copilot_lines,
     .read_whole = read_vscode_chat_session},
    {.tool = Tool::gemini_cli,
     .folders = kRootsThemselves,
     .walk_depth = kToolWalkDepth,
     .classify = by_path<gemini_kind>,
     .read_lines = gemini_lines,
     .read_whole = read_gemini_chat},
    {.tool = Tool::qwen_code,
     .folders = kRootsThemselves,
     .walk_depth = kToolWalkDepth,
     .classify = by_path<qwen_kind>,
     .read_lines = qwen_lines},
    {.tool = Tool::opencode,
     .folders = kRootsThemselves,
     .walk_depth = kToolWalkDepth,
     .classify = by_path<opencode_kind>,
     .read_whole = opencode_message_file,
     .read_database = read_opencode_db},
    {.tool = Tool::cline,
     .folders = kRootsThemselves,
     .walk_depth = kToolWalkDepth,
     .classify = by_path<cline_kind>,
     .read_whole = read_cline_task},
    {.tool = Tool::roo_code,
     .folders = kRootsThemselves,
     .walk_depth = kToolWalkDepth,
     .classify = by_path<cline_kind>,
     .read_whole = read_cline_task},
    {.tool = Tool::kilo_code,
     .folders = kRootsThemselves,
     .walk_depth = kToolWalkDepth,
     .classify = by_path<kilo_kind>,
     .read_whole = read_cline_task,
     .read_database = read_opencode_db},
    {.tool = Tool::amp,
     .folders = kRootsThemselves,
     .walk_depth = kToolWalkDepth,
     .classify = by_path<amp_kind>,
     .read_whole = read_amp_thread},
    // Windsurf and Kiro are detected by their folders; none of their files is read.
    {.tool = Tool::windsurf},
    {.tool = Tool::kiro},
};

// `tool_entry` looks a row up by its tool's place in `kAllTools`.
constexpr bool one_row_per_tool_in_order() {
  if (std::size(kTable) != kAllTools.size()) return false;
  for (std::size_t i = 0; i < kAllTools.size(); ++i) {
    if (kTable[i].tool != kAllTools[i]) return false;
  }
  return true;
}
static_assert(one_row_per_tool_in_order());

}  // namespace

std::span<const ToolEntry> tool_table() {
  return kTable;
}

}  // namespace vigil
