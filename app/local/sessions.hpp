#pragma once
// The session list and one session's detail: the jobs behind `list_sessions` and
// `session_detail`, and where they find a session's file and title.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "collector/insights/input.hpp"
#include "collector/insights/title_lines.hpp"
#include "collector/insights/titles.hpp"
#include "collector/roots.hpp"

namespace SQLite {
class Database;
}

namespace vigil::app::local {

inline constexpr std::string_view kSessionNotFound = "That session isn't on this computer.";

// Where a job looks sessions' files and titles up; built once per job.
struct TitleSources {
  SessionFileIndex file_index;
  std::vector<std::filesystem::path> codex_homes;
  // Read from `codex_homes` on first use: only a Codex title that the title memory does not hold
  // needs them, and a job uses its sources on its own thread.
  mutable std::optional<ThreadNames> thread_names;
  // For the lines the titles are read from; a job's titles are worked out one after another.
  mutable TitleLineParser line_parser;

  const ThreadNames& codex_thread_names() const;
};

// The store's file index and the Codex thread names of the given roots. Never fails.
TitleSources session_title_sources(SQLite::Database& db, const ToolRoots& roots);

// The session's title from its file, remembered in `memory` per file; none when the file is not
// indexed or has no title.
std::optional<std::string> title_lookup(const TitleSources& sources, TitleCache& memory,
                                        std::string_view tool, std::string_view session_id);

struct ListSessionsArgs {
  Filter filter;
  std::optional<std::string> query;
  std::optional<std::string> sort;      // absent: "recent"
  std::optional<std::uint64_t> limit;   // absent: 50
  std::optional<std::uint64_t> offset;  // absent: 0
};

inline constexpr std::uint64_t kDefaultSessionPage = 50;

// The page of `list_sessions` as its JSON answer.
Result<Json> list_sessions_job(const std::filesystem::path& data_dir, const ListSessionsArgs& args,
                               const ToolRoots& roots, TitleCache& memory);

// The answer of `session_detail`: the session's row and its transcript (no turns when its file is
// not indexed or gone); kSessionNotFound when the session has no usage here.
Result<Json> session_detail_job(const std::filesystem::path& data_dir, std::string_view tool,
                                std::string_view id, const ToolRoots& roots, TitleCache& memory);

}  // namespace vigil::app::local
