#include "collector/candidates.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "collector/file_meta.hpp"
#include "collector/readers/codex.hpp"
#include "collector/readers/copilot.hpp"
#include "collector/readers/gemini_qwen.hpp"
#include "collector/readers/opencode.hpp"
#include "collector/util/utf8.hpp"

namespace vigil {
namespace fs = std::filesystem;
namespace {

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

// Calls on_file(path, depth) for every regular file below `dir` down to `max_depth` (the entries
// of `dir` are depth 1). Links are never followed, unreadable folders and entries are passed over.
template <class F>
void walk(const fs::path& dir, int depth, int max_depth, F& on_file) {
  std::error_code ec;
  const fs::directory_iterator end;
  for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec); !ec && it != end;
       it.increment(ec)) {
    // The entry's type as the folder listing gave it, without a look at the file itself; a link is
    // asked about first, as the other two questions would follow it.
    std::error_code type_ec;
    if (it->is_symlink(type_ec) || type_ec) continue;
    if (it->is_regular_file(type_ec)) {
      on_file(it->path(), depth + 1);
    } else if (!type_ec && it->is_directory(type_ec) && depth + 1 < max_depth) {
      walk(it->path(), depth + 1, max_depth, on_file);
    }
  }
}

template <class F>
void walk(const fs::path& dir, int max_depth, F&& on_file) {
  walk(dir, 0, max_depth, on_file);
}

ReadKind codex_kind(const fs::path& path) {
  switch (codex_file_kind(path.filename().native())) {
    case CodexFileKind::lines:
      return ReadKind::Lines;
    case CodexFileKind::compressed_lines:
      return ReadKind::CompressedLines;
    case CodexFileKind::none:
      break;
  }
  return ReadKind::Skip;
}

bool never_walked(Tool tool) {
  return tool == Tool::cursor || tool == Tool::windsurf || tool == Tool::kiro;
}

}  // namespace

std::optional<SessionFileInfo> session_file_info(const fs::path& path) {
  const std::string name = path.filename().native();
  constexpr std::string_view kExt = ".jsonl";
  if (!name.ends_with(kExt) || !is_valid_utf8(name)) return std::nullopt;

  // Components below the folder being looked at, nearest first, for the sub-agent's relative path.
  std::vector<std::string> below{name.substr(0, name.size() - kExt.size())};
  for (fs::path dir = path.parent_path(); dir.has_filename(); dir = dir.parent_path()) {
    const std::string folder = dir.filename().native();
    if (!is_valid_utf8(folder)) return std::nullopt;
    if (folder == "subagents") {
      const fs::path holder = dir.parent_path();
      if (!holder.has_filename()) return std::nullopt;
      const std::string parent = holder.filename().native();
      if (!is_valid_utf8(parent)) return std::nullopt;
      std::string id = parent + ":";
      for (auto it = below.rbegin(); it != below.rend(); ++it) {
        if (it != below.rbegin()) id += '/';
        id += *it;
      }
      std::replace(id.begin() + static_cast<std::ptrdiff_t>(parent.size()), id.end(), '\\', '/');
      return SessionFileInfo{std::move(id), parent};
    }
    if (folder == "projects") return SessionFileInfo{below.front(), std::nullopt};
    below.push_back(folder);
  }
  return std::nullopt;
}

ReadKind classify_file(Tool tool, const fs::path& path) {
  const std::string name = path.filename().native();
  if (!is_valid_utf8(name)) return ReadKind::Skip;
  switch (tool) {
    case Tool::copilot:
      if (name == "events.jsonl") return ReadKind::Lines;
      if (is_chat_session_file(path)) return ReadKind::WholeFile;
      break;
    case Tool::gemini_cli:
      return chat_kind(gemini_file_kind(path));
    case Tool::qwen_code:
      return chat_kind(qwen_file_kind(path));
    case Tool::opencode:
      if (is_opencode_db(path)) return ReadKind::Database;
      if (is_opencode_message_file(path)) return ReadKind::WholeFile;
      break;
    case Tool::kilo_code:
      if (is_opencode_db(path)) return ReadKind::Database;
      if (name == "ui_messages.json") return ReadKind::WholeFile;
      break;
    case Tool::cline:
    case Tool::roo_code:
      if (name == "ui_messages.json") return ReadKind::WholeFile;
      break;
    case Tool::amp:
      if (name.starts_with("T-") && name.ends_with(".json")) return ReadKind::WholeFile;
      break;
    default:
      break;
  }
  return ReadKind::Skip;
}

void collect_candidate(std::vector<Candidate>& out, std::int64_t mtime_cutoff, Tool tool,
                       const fs::path& path, ReadKind kind) {
  auto meta = stat_path(path);
  if (!meta) return;
  std::int64_t mtime = meta->mtime;
  std::uint64_t size = meta->size;
  if (kind == ReadKind::Database) {
    if (auto w = stat_path(opencode_wal_path(path))) {
      size += w->size;
      mtime = std::max(mtime, w->mtime);
    }
  }
  if (mtime < mtime_cutoff) return;
  out.push_back(Candidate{path, file_id_text(*meta), mtime, size, kind, tool});
}

std::vector<Candidate> find_candidates(const ToolRoots& roots, std::int64_t mtime_cutoff) {
  std::vector<Candidate> out;

  for (const fs::path& home : roots.claude_homes) {
    walk(home / "projects", kClaudeWalkDepth, [&](const fs::path& file, int depth) {
      if (file.extension() != ".jsonl") return;
      if (depth != 2) {
        const auto info = session_file_info(file);
        if (!info || !info->parent_session_id) return;
      }
      collect_candidate(out, mtime_cutoff, Tool::claude_code, file, ReadKind::Lines);
    });
  }

  for (const fs::path& home : roots.codex_homes) {
    for (const char* folder : {"sessions", "archived_sessions"}) {
      walk(home / folder, kCodexWalkDepth, [&](const fs::path& file, int) {
        const ReadKind kind = codex_kind(file);
        if (kind != ReadKind::Skip) collect_candidate(out, mtime_cutoff, Tool::codex, file, kind);
      });
    }
  }

  for (const auto& [tool, paths] : roots.by_tool) {
    for (const fs::path& root : paths) {
      std::error_code ec;
      if (fs::is_regular_file(root, ec)) {
        const ReadKind kind = classify_file(tool, root);
        if (kind != ReadKind::Skip) collect_candidate(out, mtime_cutoff, tool, root, kind);
        continue;
      }
      if (never_walked(tool)) continue;
      walk(root, kToolWalkDepth, [&, tool = tool](const fs::path& file, int) {
        const ReadKind kind = classify_file(tool, file);
        if (kind != ReadKind::Skip) collect_candidate(out, mtime_cutoff, tool, file, kind);
      });
    }
  }

  std::stable_sort(out.begin(), out.end(),
                   [](const Candidate& a, const Candidate& b) { return a.mtime > b.mtime; });
  return out;
}

}  // namespace vigil
