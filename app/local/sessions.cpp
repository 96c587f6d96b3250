/*
 * Builds the answers of list_sessions and session_detail. Each job loads the store through
 * load_local_data and builds TitleSources from the store's file index and the Codex homes. It then
 * gives session_list or session_summary a title function from titles_from, which reads titles
 * through title_lookup into the shared TitleCache. The detail job also reads the transcript from
 * the session's indexed file.
 */
#include "app/local/sessions.hpp"

#include <SQLiteCpp/Database.h>

#include <nlohmann/json.hpp>

#include <system_error>
#include <utility>

#include "app/local/local_job.hpp"
#include "app/local/views_json.hpp"
#include "collector/insights/session_list.hpp"
#include "collector/insights/transcript.hpp"
#include "collector/judged_open.hpp"

namespace vigil::app::local {
namespace {

// The closure holds references to `sources` and `memory`, so it must not outlive them; both jobs
// keep their sources local for the whole call.
TitleFn titles_from(const TitleSources& sources, TitleCache& memory) {
  return [&sources, &memory](std::string_view tool, std::string_view id) {
    return title_lookup(sources, memory, tool, id);
  };
}

}  // namespace

const ThreadNames& TitleSources::codex_thread_names() const {
  // Only the first call reads the names from the Codex homes; later calls return what is held.
  if (!thread_names) thread_names = vigil::codex_thread_names(codex_homes);
  return *thread_names;
}

TitleSources session_title_sources(SQLite::Database& db, const ToolRoots& roots) {
  // Thread names start empty so they are read only when a title needs them.
  return TitleSources{SessionFileIndex::read(db), roots.codex_homes, std::nullopt, {}};
}

std::optional<std::string> title_lookup(const TitleSources& sources, TitleCache& memory,
                                        std::string_view tool, std::string_view session_id) {
  const auto file = sources.file_index.find(tool, session_id);
  // A session without an indexed file gets no title, and the title memory is not touched.
  if (!file) return std::nullopt;
  return session_title_on_demand(
      memory, tool, session_id, std::string(*file),
      [&sources]() -> const ThreadNames& { return sources.codex_thread_names(); }, sources.line_parser);
}

Result<Json> list_sessions_job(const std::filesystem::path& data_dir, const ListSessionsArgs& args,
                               const ToolRoots& roots, TitleCache& memory) {
  // One judge for the page's transcripts, which a first search opens by the thousand.
  const JudgedReads judged;
  VIGIL_TRY_ASSIGN(const LoadedStore store, load_local_data(data_dir));
  const auto prices = current_prices();
  const TitleSources sources = session_title_sources(*store.db, roots);
  std::optional<std::string_view> query;
  // The view points into `args`, which outlives the whole session_list call.
  if (args.query) query = *args.query;
  const auto page = session_list(store.data, *prices, args.filter, query, args.sort.value_or("recent"),
                                 args.limit.value_or(kDefaultSessionPage), args.offset.value_or(0),
                                 titles_from(sources, memory));
  return session_page_json(page);
}

Result<Json> session_detail_job(const std::filesystem::path& data_dir, std::string_view tool,
                                std::string_view id, const ToolRoots& roots, TitleCache& memory) {
  const JudgedReads judged;
  VIGIL_TRY_ASSIGN(const LoadedStore store, load_local_data(data_dir));
  const TitleSources sources = session_title_sources(*store.db, roots);
  const auto prices = current_prices();
  const auto row = session_summary(store.data, *prices, tool, id, titles_from(sources, memory));
  // An unknown session answers not_found before any transcript file is read.
  if (!row) return fail(ErrorKind::not_found, std::string(kSessionNotFound));

  Transcript transcript;
  if (const auto file = sources.file_index.find(tool, id)) {
    const std::filesystem::path path(*file);
    // With the error_code form, a failed existence check does not throw; it counts as no file, so
    // the detail is answered without turns.
    std::error_code ec;
    // A file deleted since the scan leaves the detail without turns; one that is there but
    // cannot be opened is an error.
    if (std::filesystem::exists(path, ec)) {
      // A failure to read an existing file becomes the command's error instead of an empty
      // transcript.
      VIGIL_TRY_ASSIGN(transcript, build_transcript(tool, path, *prices));
    }
  }
  return session_detail_json(*row, transcript);
}

}  // namespace vigil::app::local
