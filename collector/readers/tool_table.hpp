#pragma once
// What Vigil knows about each assistant, one row per tool in `kAllTools` order: where its roots
// are, which folders below them are walked and how deep, how a file found there is read, its line,
// whole-file and database readers, its account reader and the store step its records need after a
// scan. The candidate walk, the scan, the watched folders and the root discovery all loop over this
// table; adding an assistant means one reader file and one row here.
//
// The rows are plain function pointers, called once per root, file or scan; the per-line work
// stays inside each line reader, which reads with the buffers the whole scan shares.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "collector/candidates.hpp"
#include "collector/reader.hpp"
#include "collector/readers/claude_code.hpp"
#include "collector/readers/codex.hpp"
#include "collector/readers/path_text.hpp"
#include "collector/records.hpp"
#include "collector/roots.hpp"
#include "collector/tool.hpp"

namespace SQLite {
class Database;
}

namespace vigil {

// A file met below one of a tool's walked folders: `depth` 1 for the folder's own entries, 0 for a
// root that is itself a file.
struct FoundName {
  std::string_view dir;  // the folder's path
  std::string_view name;
  int depth;

  std::string path_text() const { return join_path_text(dir, name); }
  std::filesystem::path path() const { return std::filesystem::path(path_text()); }
};

// A folder walked below each of a tool's roots ("" for the root itself).
struct WalkedFolder {
  std::string_view name;
  // May be missing from a root; watched only when it exists. A required folder is one the root
  // discovery already checked for.
  bool optional = false;
};

// Memory every line read of one scan shares, so that no file allocates its own.
struct LineScratch {
  std::vector<char> line_buffer;
  Scratch<ClaudeState::Buffers> claude;
  Scratch<CodexBuffers> codex;
};

// One line file's read: the file, where to start, the parser State text stored for it and the
// limits of this read.
struct LineReadJob {
  const SourceFile& file;
  const std::filesystem::path& path;
  std::uint64_t start;
  std::string_view state_text;
  bool compressed;
  std::uint64_t budget;
  SteadyTime deadline;
  const MonotonicClock& clock;
  LineScratch& scratch;
  RecordSink& sink;

  // `read_lines` over this job with the scan's shared buffer.
  Result<ReadProgress> read(LineFn on_line) const {
    return read_lines(file, start, compressed, budget, deadline, on_line, clock, &scratch.line_buffer);
  }
};

// What a line reader got through, and the parser State text to store for the next read.
struct LineRun {
  ReadProgress progress;
  std::string state_text;
};

// None when the file names no session: it then counts as read and its stored row is left alone.
using LineReader = Result<std::optional<LineRun>> (*)(LineReadJob& job);
using WholeFileReader = void (*)(const std::filesystem::path& path, std::string_view bytes, RecordSink& sink);
using DatabaseReader = Status (*)(const std::filesystem::path& path, RecordSink& sink);
using AccountReader = std::optional<ToolAccount> (*)(const std::filesystem::path& root);
using FileClassifier = ReadKind (*)(const FoundName& file);
using StoreStep = Status (*)(SQLite::Database& db);

struct ToolEntry {
  Tool tool;
  // Walked below every root, in order, down to `walk_depth`; a tool without folders is never
  // walked.
  std::span<const WalkedFolder> folders = {};
  int walk_depth = 0;
  // How a walked file is read; Skip (or no classifier) leaves it out. Only a tool that walks its
  // roots themselves takes a root that is a file, classified at depth 0.
  FileClassifier classify = nullptr;
  LineReader read_lines = nullptr;
  WholeFileReader read_whole = nullptr;
  DatabaseReader read_database = nullptr;
  // The account the tool is signed in with, from one of its roots; the first root that gives one
  // wins.
  AccountReader read_account = nullptr;
  // Run once per scan after the tool's files were read, before its re-aggregation.
  StoreStep after_read = nullptr;

  // Walks the roots themselves (rather than folders inside them).
  bool walks_roots() const { return !folders.empty() && folders.front().name.empty(); }
};

// Every tool's row, in `kAllTools` order.
std::span<const ToolEntry> tool_table();

inline const ToolEntry& tool_entry(Tool tool) {
  return tool_table()[static_cast<std::size_t>(tool)];
}

}  // namespace vigil
