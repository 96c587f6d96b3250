/*
 * Tests how a session gets its title and how session files are found. session_title reads a
 * transcript written into a temporary folder, choosing its sources by tool. It remembers each
 * answer in a TitleCache keyed by path and stamped with the file's size and modification time. The
 * other tests cover what it rests on: ids worked out from file paths, an index of stored files by
 * tool and id, and codex thread names from session_index.jsonl files. They also hold the per-rule
 * line readers to a whole parse of each line, and check title cleanup and a literal search over
 * raw lines.
 */
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "collector/insights/json_line.hpp"
#include "collector/insights/title_lines.hpp"
#include "collector/insights/titles.hpp"
#include "insights_fixtures.hpp"

namespace vigil {
namespace {

using test::TempDir;
using test::write_file;
using testing::jsonl;

// Builds a Claude Code user line whose message content is the given string or array of parts.
std::string claude_user(const Json& content) {
  return Json{{"type", "user"}, {"message", {{"role", "user"}, {"content", content}}}}.dump();
}

// Builds a codex user prompt: an event_msg whose payload is a user_message.
std::string codex_user(std::string_view text) {
  return Json{{"type", "event_msg"}, {"payload", {{"type", "user_message"}, {"message", text}}}}.dump();
}

// Takes a fresh cache on each call, so every answer is read from the file and none is carried
// between calls; the session id defaults to s.
std::optional<std::string> title_of(std::string_view tool, const std::filesystem::path& path,
                                    const ThreadNames& names = {}, std::string_view session = "s") {
  TitleCache cache;
  return session_title(cache, tool, session, path, names);
}

// Sources are tried in order: the newest non-blank custom title, then the newest AI title, then
// the newest line of type summary, then the first usable prompt. The cut case keeps 80 characters,
// the 18 of "line one line two " and 62 w's, with the line feed turned into a space and an
// ellipsis added.
TEST(SessionTitles, ClaudeCodeTitleSourcesInOrder) {
  TempDir dir;
  struct Case {
    const char* why;
    std::vector<std::string> lines;
    std::optional<std::string> want;
  };
  // Most cases hold this same first prompt, so each one shows a source that outranks it.
  const std::string prompt = claude_user("First prompt");
  const Case cases[] = {
      {"newest custom title wins, even over a newer AI title",
       {prompt, R"({"type":"custom-title","customTitle":"Old name"})",
        R"({"type":"custom-title","customTitle":"New name"})", R"({"type":"ai-title","aiTitle":"AI name"})"},
       "New name"},
      {"a blank custom title is passed over",
       {prompt, R"({"type":"ai-title","aiTitle":"AI name"})",
        R"({"type":"custom-title","customTitle":"  "})"},
       "AI name"},
      {"newest AI title before any summary",
       {prompt, R"({"type":"ai-title","aiTitle":"First AI"})", R"({"type":"summary","summary":"A summary"})",
        R"({"type":"ai-title","aiTitle":"Second AI"})"},
       "Second AI"},
      {"newest summary line of type summary",
       {prompt, R"({"type":"summary","summary":"Older summary"})",
        R"({"type":"summary","summary":"Newer summary"})",
        R"({"type":"note","summary":"not a summary line"})"},
       "Newer summary"},
      {"command tags and caveats are not titles",
       {claude_user("<command-name>/clear</command-name>"),
        claude_user(Json::parse(R"([{"type":"text","text":"Caveat: the messages below"}])")),
        R"({"type":"user","isMeta":true,"message":{"content":"meta prompt"}})",
        claude_user(Json::parse(
            R"([{"type":"image"},{"type":"text","text":"  "},{"type":"text","text":" Fix the build "}])"))},
       "Fix the build"},
      {"long titles are cut and kept on one line",
       {claude_user("line one\nline two " + std::string(100, 'w'))},
       "line one line two " + std::string(62, 'w') + "\u2026"},
      {"nothing usable", {R"({"type":"progress"})", "not json"}, std::nullopt},
  };
  // Gives each case a file of its own, numbered in turn.
  int n = 0;
  for (const auto& c : cases) {
    const auto path = dir / ("projects/p/s" + std::to_string(n++) + ".jsonl");
    write_file(path, jsonl(c.lines));
    EXPECT_EQ(title_of("claude_code", path), c.want) << c.why;
  }
}

// Without a written title a transcript takes its first prompt among its first 400 lines: read
// from the tail's bytes when the whole file fits the tail window, from the file again otherwise.
TEST(SessionTitles, FirstPromptOnlyWithinTheHeadLinesWhateverTheFileSize) {
  TempDir dir;
  struct Case {
    const char* why;
    std::size_t lines_before;
    bool beyond_tail_window;
    bool final_line_feed;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"prompt on line 400", 399, false, true, "Head prompt"},
      {"prompt on line 401", 400, false, true, std::nullopt},
      {"prompt on line 400 of a file larger than the window", 399, true, true, "Head prompt"},
      {"prompt on line 401 of a file larger than the window", 400, true, true, std::nullopt},
      {"prompt on the last line, without a final line feed", 3, false, false, "Head prompt"},
  };
  // A line with no title in it, used to push the prompt down.
  const std::string filler = R"({"type":"progress"})";
  // Each padding line carries 4000 bytes, so 300 of them add about 1.2 MB, which takes the file
  // past the tail window.
  const std::string padding = R"({"type":"progress","pad":")" + std::string(4'000, 'x') + R"("})";
  int n = 0;
  for (const auto& c : cases) {
    std::string text;
    for (std::size_t i = 0; i < c.lines_before; ++i) text += filler + "\n";
    text += claude_user("Head prompt");
    if (c.beyond_tail_window) {
      // The padding goes after the prompt, so the prompt keeps its line number in both kinds of
      // case.
      for (int i = 0; i < 300; ++i) text += "\n" + padding;
    }
    // Without the final line feed the prompt is the last, unterminated line, and it must still be
    // read.
    if (c.final_line_feed) text += "\n";
    const auto path = dir / ("projects/p/head" + std::to_string(n++) + ".jsonl");
    write_file(path, text);
    EXPECT_EQ(title_of("claude_code", path), c.want) << c.why;
  }
}

// A sub-agent transcript takes its first prompt until an agent-1.meta.json beside it gives a
// description, which then wins.
TEST(SessionTitles, SubagentTakesItsDescription) {
  TempDir dir;
  const auto agent = dir / "projects/p/s/subagents/agent-1.jsonl";
  write_file(agent, jsonl({claude_user("Do the sub-task")}));
  EXPECT_EQ(title_of("claude_code", agent), "Do the sub-task");
  write_file(dir / "projects/p/s/subagents/agent-1.meta.json", R"({"description": "Search the code base"})");
  EXPECT_EQ(title_of("claude_code", agent), "Search the code base");
}

// The session_meta line and the environment_context prompt give no title, so the first real prompt
// does.
TEST(SessionTitles, CodexThreadNameElseFirstPrompt) {
  TempDir dir;
  const auto path = dir / "sessions/2026/01/02/rollout-2026-01-02T03-04-05-abc.jsonl";
  write_file(path, jsonl({R"({"type":"session_meta","payload":{"id":"abc"}})",
                          codex_user("<environment_context>"), codex_user("Add a test")}));
  EXPECT_EQ(title_of("codex", path, {}, "abc"), "Add a test");
  // Names are keyed by session id, so the entry must match the id passed in to outrank the prompt.
  EXPECT_EQ(title_of("codex", path, {{"abc", "My thread"}}, "abc"), "My thread");

  // The same title from a compressed session file.
  const auto zst = dir / "sessions/rollout-z.jsonl.zst";
  // The file is written compressed with zstd under a .zst name, and the title is read from its
  // decompressed lines.
  write_file(zst, testing::zstd_compress(jsonl({codex_user("Compressed prompt")})));
  EXPECT_EQ(title_of("codex", zst, {}, "z"), "Compressed prompt");
}

// One cache serves every call here. An entry is reused while its file keeps its size and time;
// appending a line changes the size.
TEST(SessionTitles, CacheFollowsTheSessionFile) {
  TempDir dir;
  TitleCache cache;
  const auto path = dir / "rollout-a.jsonl";
  write_file(path, jsonl({codex_user("Prompt")}));
  EXPECT_EQ(session_title(cache, "codex", "a", path, {{"a", "First name"}}), "First name");
  // A renamed thread shows only once the session file itself changes.
  EXPECT_EQ(session_title(cache, "codex", "a", path, {{"a", "Second name"}}), "First name");
  write_file(path, jsonl({codex_user("Prompt"), codex_user("More")}));
  EXPECT_EQ(session_title(cache, "codex", "a", path, {{"a", "Second name"}}), "Second name");

  // Other tools have no title, and that answer is remembered too.
  const auto other = dir / "chat.json";
  write_file(other, "{}");
  // A tool without titles still gets an entry under the file's path, holding no title.
  EXPECT_EQ(session_title(cache, "gemini_cli", "x", other, {}), std::nullopt);
  const auto remembered = cache.find(other.string());
  ASSERT_TRUE(remembered.has_value());
  EXPECT_EQ(remembered->title, std::nullopt);

  // A deleted file has no title and leaves its cache entry alone.
  std::filesystem::remove(path);
  // With the file gone the answer is none, yet the remembered Second name is not removed.
  EXPECT_EQ(session_title(cache, "codex", "a", path, {{"a", "Third"}}), std::nullopt);
  EXPECT_EQ(cache.find(path.string())->title, "Second name");
}

// A transcript read for the first time is stamped from the opened file: the same size and time a
// later look-up finds on the path, so that look-up answers from memory.
TEST(SessionTitles, AFirstReadRemembersTheFilesOwnSizeAndTime) {
  TempDir dir;
  TitleCache cache;
  const auto path = dir / "p" / "s.jsonl";
  write_file(path, jsonl({claude_user("Prompt")}));
  ASSERT_EQ(session_title(cache, "claude_code", "s", path, {}), "Prompt");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const auto remembered = cache.find(path.string());
  ASSERT_TRUE(remembered.has_value());
  // The stamp must equal what stat reports on the path: st_size, and the modification time in
  // nanoseconds as seconds times 1'000'000'000 plus the nanosecond part.
  EXPECT_EQ(remembered->size, static_cast<std::uint64_t>(st.st_size));
  EXPECT_EQ(remembered->mtime_ns, std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec);

  // What is not a readable regular file has no title.
  const auto folder = dir / "p" / "folder.jsonl";
  // A directory named like a transcript is not a regular file, for either tool.
  std::filesystem::create_directories(folder);
  EXPECT_EQ(session_title(cache, "claude_code", "f", folder, {}), std::nullopt);
  EXPECT_EQ(session_title(cache, "codex", "f", folder, {}), std::nullopt);
  EXPECT_EQ(session_title(cache, "claude_code", "m", dir / "missing.jsonl", {}), std::nullopt);

  // A named pipe in a file's place has no title either, and nothing waits for a writer to open it.
  const auto pipe = dir / "p" / "pipe.jsonl";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(session_title(cache, "claude_code", "p", pipe, {}), std::nullopt);
  EXPECT_EQ(session_title(cache, "codex", "p", pipe, {}), std::nullopt);
  const auto agent = dir / "projects/p/s/subagents/agent-1.jsonl";
  write_file(agent, jsonl({claude_user("Agent prompt")}));
  // The meta file beside the agent is a pipe, so it gives no description and the agent falls back
  // to its first prompt.
  ASSERT_EQ(::mkfifo((dir / "projects/p/s/subagents/agent-1.meta.json").c_str(), 0600), 0);
  EXPECT_EQ(session_title(cache, "claude_code", "s:agent-1", agent, {}), "Agent prompt");
}

// A cache of two entries. find marks an entry as recently used, so storing c pushes out b, the
// least recently used one. Storing a again replaces its entry without growing the cache.
TEST(SessionTitles, CacheKeepsOnlyTheMostRecentlyUsedFiles) {
  TitleCache cache(2);
  cache.store("a", {1, 1, "A"});
  cache.store("b", {1, 1, "B"});
  ASSERT_TRUE(cache.find("a"));  // "a" is now used more recently than "b"
  cache.store("c", {1, 1, "C"});
  EXPECT_FALSE(cache.find("b"));
  EXPECT_EQ(cache.find("a")->title, "A");
  EXPECT_EQ(cache.find("c")->title, "C");
  cache.store("a", {2, 2, "A2"});  // a new answer for a remembered file takes its place
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.find("a")->title, "A2");
  EXPECT_EQ(cache.find("c")->title, "C");

  // A process that lists many sessions keeps a bounded number of titles.
  TitleCache bounded;
  for (std::size_t i = 0; i < kTitleCacheEntries + 100; ++i) bounded.store("file" + std::to_string(i), {});
  EXPECT_EQ(bounded.size(), kTitleCacheEntries);
  EXPECT_FALSE(bounded.find("file0"));
  EXPECT_TRUE(bounded.find("file" + std::to_string(kTitleCacheEntries + 99)));
}

// A codex rollout name gives the id at its end when it has one and the whole stem otherwise, with
// .jsonl.zst stripped too; gemini_cli takes the stem. A Claude Code id needs a file directly under
// a project folder in projects. A file under subagents becomes session:rest, keeping any folders
// below subagents. A .json Claude file, a file outside projects, or a name whose bytes are not
// UTF-8 gives no id.
TEST(SessionFiles, SessionIdsFromPaths) {
  struct Case {
    const char* tool;
    const char* path;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"codex",
       "/h/sessions/2025/05/01/rollout-2025-05-01T10-00-00-0198a2b3-c4d5-7e6f-8a9b-0c1d2e3f4a5b.jsonl",
       "0198a2b3-c4d5-7e6f-8a9b-0c1d2e3f4a5b"},
      {"codex", "/h/sessions/rollout-2025-05-01T10-00-00-0198a2b3-c4d5-7e6f-8a9b-0c1d2e3f4a5b.jsonl.zst",
       "0198a2b3-c4d5-7e6f-8a9b-0c1d2e3f4a5b"},
      {"codex", "/h/sessions/rollout-short.jsonl", "rollout-short"},
      {"gemini_cli", "/g/chats/session-1.json", "session-1"},
      {"codex", "/h/bad-\xff.jsonl", std::nullopt},
      {"claude_code", "/c/projects/p/s1.jsonl", "s1"},
      {"claude_code", "/c/projects/p/s1/subagents/agent-1.jsonl", "s1:agent-1"},
      {"claude_code", "/c/projects/p/s1/subagents/a/b.jsonl", "s1:a/b"},
      {"claude_code", "/c/projects/p/s1.json", std::nullopt},
      {"claude_code", "/c/elsewhere/s1.jsonl", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(session_id_of_file(c.tool, c.path), c.want) << c.path;
  }
}

// The index is read from a files table of path and tool, with each path filed under the id
// session_id_of_file gives it. A path outside projects, a lookup under another tool and a NULL
// path find nothing.
TEST(SessionFiles, IndexFromTheStoredFiles) {
  TempDir dir;
  SQLite::Database db((dir / "store.sqlite").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec("CREATE TABLE files (path TEXT, tool TEXT)");
  db.exec(R"(INSERT INTO files (path, tool) VALUES
      ('/c/projects/p/s1.jsonl', 'claude_code'),
      ('/c/notes/x.jsonl', 'claude_code'),
      ('/h/sessions/rollout-2025-05-01T10-00-00-0198a2b3-c4d5-7e6f-8a9b-0c1d2e3f4a5b.jsonl', 'codex'),
      ('/h/archived_sessions/rollout-2025-05-01T10-00-00-0198a2b3-c4d5-7e6f-8a9b-0c1d2e3f4a5b.jsonl.zst', 'codex'),
      (NULL, 'codex'))");
  const SessionFileIndex index = SessionFileIndex::read(db);
  const auto path_of = [&index](std::string_view tool, std::string_view id) -> std::optional<std::string> {
    const auto path = index.find(tool, id);
    return path ? std::optional<std::string>(*path) : std::nullopt;
  };
  EXPECT_EQ(path_of("claude_code", "s1"), "/c/projects/p/s1.jsonl");
  // Of two files standing for one session, the one listed last.
  EXPECT_EQ(
      path_of("codex", "0198a2b3-c4d5-7e6f-8a9b-0c1d2e3f4a5b"),
      "/h/archived_sessions/rollout-2025-05-01T10-00-00-0198a2b3-c4d5-7e6f-8a9b-0c1d2e3f4a5b.jsonl.zst");
  EXPECT_EQ(path_of("claude_code", "x"), std::nullopt);  // not under "projects"
  EXPECT_EQ(path_of("codex", "s1"), std::nullopt);
  EXPECT_EQ(path_of("claude_code", "0198a2b3-c4d5-7e6f-8a9b-0c1d2e3f4a5b"), std::nullopt);

  // A database without a files table reads as an index that finds nothing, rather than failing.
  SQLite::Database empty((dir / "empty.sqlite").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  EXPECT_EQ(SessionFileIndex::read(empty).find("claude_code", "s1"), std::nullopt);
}

// The index works an id out only for files whose names could give it: every stored file must still
// be found by exactly the id its path gives, whatever separators and colons the names hold.
TEST(SessionFiles, EveryStoredFileIsFoundByTheIdItsPathGives) {
  struct Row {
    const char* tool;
    const char* path;
  };
  // The paths hold colons, backslashes, doubled slashes, empty stems, a name that is not UTF-8 and
  // names with no extension; rows that give no id are skipped below.
  const Row rows[] = {
      {"claude_code", "/c/projects/p/s1.jsonl"},
      {"claude_code", "/c/projects/p/a:b.jsonl"},
      {"claude_code", "/c/projects/p/a\\b.jsonl"},
      {"claude_code", "/c/projects/p/.jsonl"},
      {"claude_code", "/c/projects/p/s1/subagents/agent-1.jsonl"},
      {"claude_code", "/c/projects/p/s1/subagents/x\\y.jsonl"},
      {"claude_code", "/c/projects/p/s1/subagents//a//b.jsonl"},
      {"claude_code", "/c/projects/p/s1/subagents/a:b/c\\d:e.jsonl"},
      {"claude_code", "/c/projects/p/s1/subagents/.jsonl"},
      {"claude_code", "/c/projects/q/s2.jsonl"},
      {"claude_code", "/c/projects/r/s2.jsonl"},  // the same session as the row before: this one wins
      {"claude_code", "/c/projects/p/agent-1.jsonl"},
      {"claude_code", "/c/projects/p/bad-\xff.jsonl"},
      {"codex", "/h/sessions/rollout-2025-05-01T10-00-00-0198a2b3-c4d5-7e6f-8a9b-0c1d2e3f4a5b.jsonl"},
      {"codex", "/h/sessions/rollout-short.jsonl"},
      {"codex", "/h/sessions/agent-1.jsonl"},
      {"codex", "/h/sessions/no-dot"},
      {"codex", "/h/sessions/a.b.c"},
      {"codex", "/h/sessions/-0198a2b3-c4d5-7e6f-8a9b-0c1d2e3f4a5c.jsonl"},
      {"gemini_cli", "/g/chats/session-1.json"},
      {"gemini_cli", "/g/chats/s1.json"},
  };
  TempDir dir;
  SQLite::Database db((dir / "store.sqlite").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec("CREATE TABLE files (path TEXT, tool TEXT)");
  SQLite::Statement insert(db, "INSERT INTO files (path, tool) VALUES (?, ?)");
  for (const Row& row : rows) {
    insert.bind(1, row.path);
    insert.bind(2, row.tool);
    insert.exec();
    insert.reset();
  }
  const SessionFileIndex index = SessionFileIndex::read(db);
  for (const Row& row : rows) {
    const auto id = session_id_of_file(row.tool, row.path);
    // A path that gives no id was never filed in the index, so there is nothing to look up for it.
    if (!id) continue;
    // What a map filled row by row would hold for the id: the last row that gives it.
    std::string want;
    for (const Row& other : rows) {
      if (std::string_view(other.tool) == row.tool && session_id_of_file(other.tool, other.path) == id) {
        want = other.path;
      }
    }
    // Besides the right path, an id with an extra character and another tool must both find
    // nothing, so ids and tools are matched exactly.
    EXPECT_EQ(index.find(row.tool, *id), want) << row.path;
    EXPECT_EQ(index.find(row.tool, *id + "x"), std::nullopt) << row.path;
    EXPECT_EQ(index.find("amp", *id), std::nullopt) << row.path;
  }
  // An id holding a byte that is not UTF-8 is given by no stored path, so nothing is found.
  EXPECT_EQ(index.find("claude_code", "bad-\xff"), std::nullopt);
}

// Homes are read in the order given, and a missing one is skipped. The later entry for an id wins,
// within one home and across homes. A blank name, a line that is not JSON and an entry with a
// non-text id are dropped. Names are kept untrimmed, as a's " Alpha 2 " shows.
TEST(SessionFiles, ThreadNamesFromEveryHome) {
  TempDir dir;
  write_file(dir / "one/session_index.jsonl",
             jsonl({R"({"id":"a","thread_name":"Alpha"})", R"({"id":"b","thread_name":"  "})", "garbage",
                    R"({"id":"c","thread_name":"Gamma"})", R"({"id":"a","thread_name":" Alpha 2 "})"}));
  write_file(dir / "two/session_index.jsonl",
             jsonl({R"({"id":"c","thread_name":"Gamma 2"})", R"({"id":5})"}));
  const ThreadNames names = codex_thread_names({dir / "one", dir / "missing", dir / "two"});
  EXPECT_EQ(names, (ThreadNames{{"a", " Alpha 2 "}, {"c", "Gamma 2"}}));
}

// The index is read member by member without building each line's value; these lines hold it to
// what parsing the whole line and asking for its members gives (a fuzz target compares the two on
// any bytes).
TEST(SessionFiles, ThreadIndexLinesReadAsWholeValues) {
  using namespace std::string_literals;
  // Counting the enclosing object, deep_ok nests 128 levels and too_deep 129; the member reader
  // must accept the first and reject the second, just as the whole parse does.
  const std::string deep_ok = R"({"id":"deep-ok","x":)" + std::string(127, '[') + std::string(127, ']') +
                              R"(,"thread_name":"Deep")" + "}";
  const std::string too_deep = R"({"id":"too-deep","x":)" + std::string(128, '[') + std::string(128, ']') +
                               R"(,"thread_name":"Deep")" + "}";
  // entry is what codex_thread_names should keep from the line alone. It is none when the last id
  // or thread_name is not text, the line is not one whole object, or the line fails to parse.
  const struct {
    std::string line;
    std::optional<std::pair<std::string, std::string>> entry;
  } cases[] = {
      {R"({"id":"a","thread_name":"A","thread_name":"B"})", std::pair{"a", "B"}},
      {R"({"id":"b","thread_name":"B","thread_name":5})", std::nullopt},
      {R"({"id":"c","thread_name":"C","id":null})", std::nullopt},
      {R"({"id":["d"],"thread_name":"D"})", std::nullopt},
      {R"({"id":{"id":"e"},"thread_name":"E"})", std::nullopt},
      {R"({"meta":{"id":"f","thread_name":"F"}})", std::nullopt},
      {R"([{"id":"g","thread_name":"G"}])", std::nullopt},
      {R"({"id":"h","thread_name":"H"} x)", std::nullopt},
      {R"({"\u0069d":"i","thread_name":"I\n\u00e9"})", std::pair{"i", "I\n\xc3\xa9"}},
      {"{\"id\":\"j\",\"thread_name\":\"J\xff\"}", std::nullopt},
      {R"({"id":"k","thread_name":"K","more":[1,2.5,-3,true,false,null,{"a":[]}]})", std::pair{"k", "K"}},
      {R"({"id":"l","thread_name":"L")", std::nullopt},
      {R"( {"id":"m","thread_name":"M"} )", std::pair{"m", "M"}},
      {R"({"id":"n","thread_name":"N","x":1e999})", std::nullopt},
      {R"({"id":"n2","thread_name":"N","y":123456789012345678901234567890})", std::pair{"n2", "N"}},
      {R"({"id":"o","thread_name":"\uDC00"})", std::nullopt},
      {R"({"id":"p","thread_name":"\uD83D\uDE00"})", std::pair{"p", "\xf0\x9f\x98\x80"}},
      {deep_ok, std::pair{"deep-ok", "Deep"}},
      {too_deep, std::nullopt},
      // A NUL byte ends nothing: what follows it is text after the value, and a NUL in a string is
      // a control character.
      {"1\0"s, std::nullopt},
      {R"({"id":"q","thread_name":"Q"})"s + '\0' + "junk", std::nullopt},
      {R"({"id":"r","thread_name":"R"})"s + '\0', std::nullopt},
      {R"({"id":"s","thread_name":"S)"s + '\0' + R"("})", std::nullopt},
  };
  for (const auto& c : cases) {
    // The whole parse and the member reader must agree on whether the line is a value at all, and
    // then on the text of id and of thread_name.
    const auto whole = insights::parse_json_line(c.line);
    const auto line = read_thread_index_line(c.line);
    ASSERT_EQ(line.has_value(), whole.has_value()) << c.line;
    if (whole) {
      const auto text = [&](std::string_view key) {
        const auto t = insights::text_member(*whole, key);
        return t ? std::optional<std::string>(*t) : std::nullopt;
      };
      EXPECT_EQ(line->id, text("id")) << c.line;
      EXPECT_EQ(line->thread_name, text("thread_name")) << c.line;
    }
    // The full path follows: a one-line session_index.jsonl read by codex_thread_names must give
    // exactly the expected entry.
    TempDir dir;
    write_file(dir / "session_index.jsonl", c.line + "\n");
    const ThreadNames names = codex_thread_names({dir.path()});
    ThreadNames expected;
    if (c.entry) expected.emplace(c.entry->first, c.entry->second);
    EXPECT_EQ(names, expected) << c.line;
  }
}

// Each rule reads the same text from a line whether simdjson takes the line or it is parsed whole:
// of duplicate members the last, members of other types, nesting at and over the limits, numbers
// out of a double's range, bytes that are not UTF-8, surrogates, text after the value. One parser
// reads every line in turn, as it does the lines of a search.
TEST(SessionFiles, TitleRulesReadLinesAsWholeValues) {
  // Counting the enclosing object, deep nests 101 levels and too_deep 129.
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  using R = TitleRule;
  const struct {
    R rule;
    std::string line;
    std::optional<std::string> want;
  } cases[] = {
      {R::claude_prompt, R"({"message":{"content":"  Fix the build "}})", "Fix the build"},
      {R::claude_prompt, R"({"message":{"content":"A","content":"B"}})", "B"},
      {R::claude_prompt, R"({"message":{"content":"A"},"message":{"x":1}})", std::nullopt},
      {R::claude_prompt, R"({"isMeta":true,"message":{"content":"Meta"}})", std::nullopt},
      {R::claude_prompt, R"({"isMeta":1,"message":{"content":"One"}})", "One"},
      {R::claude_prompt, R"({"isMeta":true,"isMeta":false,"message":{"content":"Later"}})", "Later"},
      {R::claude_prompt,
       R"({"message":{"content":[{"type":"image"},{"type":"text","text":"<cmd>"},)"
       R"({"type":"text","text":" Second "}]}})",
       "Second"},
      {R::claude_prompt, R"({"message":{"content":[{"type":"text","type":"tool_use","text":"T"}]}})",
       std::nullopt},
      {R::claude_prompt, R"({"message":{"content":[{"type":"text","text":"A","text":7}]}})", std::nullopt},
      {R::claude_prompt, R"({"message":{"content":{"type":"text","text":"Obj"}}})", std::nullopt},
      {R::claude_prompt, R"({"message":"content"})", std::nullopt},
      {R::claude_prompt, R"([{"message":{"content":"Arr"}}])", std::nullopt},
      {R::claude_prompt, R"({"m\u0065ssage":{"content":"Esc\u00e9\n"}})", "Esc\xc3\xa9"},
      {R::claude_prompt, R"({"message":{"content":"Caveat: x"}})", std::nullopt},
      {R::claude_prompt, R"({"message":{"content":"N\u0000ul"}})", std::string("N\0ul", 4)},
      {R::claude_prompt, "{\"message\":{\"content\":\"Bad\xff\"}}", std::nullopt},
      {R::claude_prompt, "{\"message\":{\"content\":\"Raw\ttab\"}}", std::nullopt},
      {R::claude_prompt, R"({"message":{"content":"Lone \uDC00"}})", std::nullopt},
      {R::claude_prompt, R"({"message":{"content":"Pair \uD83D\uDE00"}})", "Pair \xf0\x9f\x98\x80"},
      {R::claude_prompt, R"({"message":{"content":"Tail"}} x)", std::nullopt},
      {R::claude_prompt, R"({"message":{"content":"Cut")", std::nullopt},
      {R::claude_prompt, R"( {"message":{"content":"Blank around"}} )", "Blank around"},
      {R::claude_prompt, R"({"x":1e999,"message":{"content":"Huge"}})", std::nullopt},
      {R::claude_prompt, R"({"x":123456789012345678901234567890,"message":{"content":"Big"}})", "Big"},
      {R::claude_prompt, R"({"x":)" + deep + R"(,"message":{"content":"Deep"}})", "Deep"},
      {R::claude_prompt, R"({"x":)" + too_deep + R"(,"message":{"content":"Too deep"}})", std::nullopt},
      {R::claude_prompt, "\xef\xbb\xbf{\"message\":{\"content\":\"Bom\"}}", "Bom"},
      {R::codex_prompt, R"({"type":"event_msg","payload":{"type":"user_message","message":" Go "}})", "Go"},
      {R::codex_prompt, R"({"type":"event_msg","type":"x","payload":{"type":"user_message","message":"M"}})",
       std::nullopt},
      {R::codex_prompt, R"({"type":"event_msg","payload":{"type":"user_message","message":["M"]}})",
       std::nullopt},
      {R::codex_prompt, R"({"type":"event_msg","payload":[{"type":"user_message","message":"M"}]})",
       std::nullopt},
      {R::custom_title, R"({"type":"custom-title","customTitle":"Mine","customTitle":" Later "})", " Later "},
      {R::custom_title, R"({"type":"custom-title","customTitle":"  "})", std::nullopt},
      {R::ai_title, R"({"type":"ai-title","aiTitle":"Written"})", "Written"},
      {R::ai_title, R"({"type":"ai-title","aiTitle":null})", std::nullopt},
      {R::summary, R"({"type":"summary","summary":"Sum"})", "Sum"},
      {R::summary, R"({"type":"summary","type":"other","summary":"Sum"})", std::nullopt},
      {R::description, "{\n  \"description\": \"Task\",\n  \"x\": [1, 2]\n}\n", "Task"},
      {R::description, R"("description")", std::nullopt},
  };
  // read_title_rule goes through this one reused parser, while read_title_rule_whole parses each
  // line whole; both must give the expected text.
  TitleLineParser parser;
  for (const auto& c : cases) {
    const auto read = read_title_rule(parser, c.rule, c.line);
    EXPECT_EQ(read, read_title_rule_whole(c.rule, c.line)) << c.line;
    EXPECT_EQ(read, c.want) << c.line;
  }
}

// Trims surrounding whitespace. Gives none for blank text, for text that starts with < once
// trimmed, and for text starting with Caveat:, matched case-sensitively.
TEST(SessionFiles, CleanTitleRules) {
  EXPECT_EQ(clean_title("  Fix it \n"), "Fix it");
  EXPECT_EQ(clean_title(" \t "), std::nullopt);
  EXPECT_EQ(clean_title(" <command-name>"), std::nullopt);
  EXPECT_EQ(clean_title("Caveat: x"), std::nullopt);
  EXPECT_EQ(clean_title("caveat: x"), "caveat: x");
}

TEST(SessionFiles, LiteralsAreFoundAnywhereInALineOfQuotes) {
  // The literal includes its quotes, so a match needs both of them; the cases cover the start, the
  // end, an overlapping near miss and empty or address-less lines.
  const std::string_view literal = R"("ai-title")";
  const struct {
    std::string_view line;
    bool want;
  } cases[] = {
      {R"({"type":"ai-title","aiTitle":"x"})", true},
      {R"("ai-title")", true},                          // the whole line
      {R"({"a":"b","c":"d","type":"ai-title")", true},  // at the very end
      {R"({"type":"ai-title)", false},                  // cut before its closing quote
      {R"({"type":""ai-titl""ai-title"")", true},       // after a near miss that overlaps it
      {R"({"type":"AI-title"})", false},                // no case folding
      {R"("ai-title)", false},                          // shorter than the literal
      {"", false},
      {std::string_view{}, false},  // no address at all
  };
  for (const auto& c : cases) EXPECT_EQ(contains_literal(c.line, literal), c.want) << c.line;
  // An empty literal is found in any line, even in a view with no address.
  EXPECT_TRUE(contains_literal(std::string_view{}, ""));
  EXPECT_TRUE(contains_literal("x", ""));

  // Lines are looked at sixteen starts at a time: the literal, a near miss of it or nothing, at
  // every place around those blocks' edges and in the bytes after the last whole block, among
  // quotes; as find would answer.
  const std::string fillers[] = {R"(""""""""""""""""""""""""""""""""""""""""")",
                                 R"("a":"b","c":"d","e":"f","g":"h","i":"j","k")"};
  // Three targets are tried: the quoted literal, a pair of quotes, and a single byte.
  for (const std::string_view wanted :
       {std::string_view(R"("ai-title")"), std::string_view("\"\""), std::string_view("x")}) {
    // The near miss keeps all but the target's last byte and ends in #, so it matches a prefix and
    // then fails.
    const std::string near_miss = std::string(wanted.substr(0, wanted.size() - 1)) + "#";
    for (const std::string& filler : fillers) {
      // before runs from 0 to 40 and after from 0 to 20. Lines therefore range up to 70 bytes
      // around the middle, which starts at every offset up to 40.
      for (std::size_t before = 0; before <= 40; ++before) {
        for (std::size_t after = 0; after <= 20; ++after) {
          for (const std::string& middle : {std::string(wanted), near_miss, std::string()}) {
            const std::string line = filler.substr(0, before) + middle + filler.substr(0, after);
            // std::string::find gives the reference answer for each line.
            EXPECT_EQ(contains_literal(line, wanted), line.find(wanted) != std::string::npos)
                << line << " / " << wanted;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vigil
