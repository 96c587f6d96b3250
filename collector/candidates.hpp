#pragma once
// The source files a scan considers: every tool's data roots walked, each file found given the way
// it is to be read, files not written within the look-back left out, the rest newest first so that
// recent activity is read before an old backlog. Also how a Claude Code transcript's path names
// its session. Nothing here fails: what cannot be read contributes no candidate.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "collector/roots.hpp"
#include "collector/tool.hpp"

namespace vigil {

enum class ReadKind {
  Lines,            // plain line file, continued from its stored offset
  CompressedLines,  // zstd line file, read whole
  WholeFile,        // read whole and handed to the tool's whole-file reader
  Database,         // a SQLite database handed to the tool's database reader
  Skip,             // not a candidate
};

struct Candidate {
  // The path as the walk joined it (a std::filesystem::path would split itself into components
  // for every file of every scan).
  std::string path;
  std::string file_id;  // identity text of the file as found (file_meta.hpp)
  // Last write as 100-ns intervals since 1601; for a database the later of its own and its
  // "-wal" companion's.
  std::int64_t mtime = 0;
  // For a database its size plus its "-wal" companion's.
  std::uint64_t size = 0;
  ReadKind kind = ReadKind::Skip;
  Tool tool = Tool::claude_code;

  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// Every tool's candidates written at or after `mtime_cutoff` (100-ns intervals since 1601), newest
// first; equal times keep the order in which they were found. Which folders are walked, how deep,
// and how each file found is read come from the tool table (readers/tool_table.hpp). Symbolic
// links are never followed into folders, and only regular files count.
std::vector<Candidate> find_candidates(const ToolRoots& roots, std::int64_t mtime_cutoff);

// Appends the file when its metadata (read without following a final link) says it was written at
// or after the cutoff; a file whose metadata cannot be read is left out.
void collect_candidate(std::vector<Candidate>& out, std::int64_t mtime_cutoff, Tool tool,
                       const std::filesystem::path& path, ReadKind kind);

// How a file found under one of the tool's own roots (not the Claude Code and Codex homes) is
// read, from its name and the names of its folders; Skip when it is none of the tool's files or
// the tool's roots are not walked.
ReadKind classify_file(Tool tool, const std::filesystem::path& path);

struct SessionFileInfo {
  std::string session_id;
  std::optional<std::string> parent_session_id;  // set for a sub-agent's transcript

  friend bool operator==(const SessionFileInfo&, const SessionFileInfo&) = default;
};

// The session a Claude Code transcript holds, from its path: projects/<project>/<s>.jsonl holds s;
// a sub-agent transcript <s>/subagents/<rel>.jsonl holds "s:<rel>" with parent s. None for other
// names, paths outside a "projects" folder, and folder names that are not valid UTF-8.
std::optional<SessionFileInfo> session_file_info(const std::filesystem::path& path);
// The same from the path's text, for callers that hold paths as text.
std::optional<SessionFileInfo> session_file_info_of_text(std::string_view path);

}  // namespace vigil
