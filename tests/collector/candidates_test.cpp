/*
 * Checks how session files are found: how a path names a session or sub-agent, which files each
 * tool's roots yield and with what read kind, how the one-day cutoff drops old files, the
 * newest-first order, and how a database's write-ahead log changes what is recorded for it. Each
 * test builds a tree in a temporary folder, fills ToolRoots with its roots, then calls
 * find_candidates or collect_candidate. Write times are set before the scan, so the cutoff and the
 * order do not depend on how fast the test runs.
 */
#include "collector/candidates.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "collector/file_meta.hpp"
#include "support/temp_dir.hpp"

namespace vigil {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Last write `age` before now.
void set_age(const fs::path& p, std::chrono::seconds age) {
  // The age is taken back from the file clock's own now, so 25 hours lands a file outside a cutoff
  // of one day while a fresh file stays well inside it.
  fs::last_write_time(p, fs::file_time_type::clock::now() - age);
}

// One day back from now as the scan computes it.
std::int64_t day_cutoff() {
  // The cutoff is taken when the call is made, so files the test has just written are about a day
  // newer than it.
  return to_file_time(static_cast<std::int64_t>(std::time(nullptr)) - 86'400, 0);
}

// Paths are made relative to a base so that expected lists do not depend on where the temporary
// folder lives; the order of the candidates is kept.
std::vector<std::string> names(const std::vector<Candidate>& cs, const fs::path& base) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(fs::relative(c.path, base).string());
  return out;
}

TEST(SessionFileInfo, NamesSessionsAndSubAgentsFromThePath) {
  struct Case {
    const char* path;
    std::optional<SessionFileInfo> want;
  };
  // A backslash inside the sub-agent part comes out as a forward slash in the id; a .json file, a
  // path with no "projects" folder and a folder name that is not UTF-8 all give no session.
  const Case cases[] = {
      {"/h/.claude/projects/p/s.jsonl", SessionFileInfo{"s", std::nullopt}},
      {"/h/.claude/projects/p/s/subagents/agent-1.jsonl", SessionFileInfo{"s:agent-1", "s"}},
      {"/h/.claude/projects/p/s/subagents/a/b.jsonl", SessionFileInfo{"s:a/b", "s"}},
      {"/h/.claude/projects/p/s/subagents/a\\b.jsonl", SessionFileInfo{"s:a/b", "s"}},
      // "subagents" below "projects" decides, whatever lies above.
      {"/subagents/projects/p/s.jsonl", SessionFileInfo{"s", std::nullopt}},
      {"/h/.claude/projects/p/s.json", std::nullopt},
      {"/h/elsewhere/p/s.jsonl", std::nullopt},
      {"/h/.claude/projects/p\xff/s.jsonl", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(session_file_info(c.path), c.want) << c.path;
}

// Only .jsonl files two levels below "projects", plus those under a session's "subagents" folder,
// are taken; a top-level file, a deeper non-sub-agent file and a .json file are not.
TEST(FindCandidates, ClaudeTranscriptsAtProjectDepthAndSubAgents) {
  TempDir t;
  const fs::path home = t / ".claude";
  t.write(".claude/projects/p/s.jsonl", "{}\n");
  t.write(".claude/projects/p/s/subagents/agent-7.jsonl", "{}\n");
  t.write(".claude/projects/p/x/notes.jsonl", "{}\n");  // depth 3, not a sub-agent
  t.write(".claude/projects/p/s.json", "{}\n");
  t.write(".claude/projects/top.jsonl", "{}\n");  // depth 1
  // A folder or file reached through a link is not entered or taken.
  t.write("outside/linked/s2.jsonl", "{}\n");
  fs::create_directory_symlink(t / "outside/linked", home / "projects/linked");
  fs::create_symlink(t / "outside/linked/s2.jsonl", home / "projects/p/s3.jsonl");

  ToolRoots roots;
  roots.claude_homes = {home};
  auto found = find_candidates(roots, day_cutoff());
  auto got = names(found, home / "projects");
  // Files written within moments of each other come in the walk's order, which this test does not
  // pin, so the names are sorted before comparing.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"p/s.jsonl", "p/s/subagents/agent-7.jsonl"}));
  for (const auto& c : found) {
    EXPECT_EQ(c.tool, Tool::claude_code);
    EXPECT_EQ(c.kind, ReadKind::Lines);
    auto meta = stat_path(c.path);
    ASSERT_TRUE(meta);
    EXPECT_EQ(c.file_id, file_id_text(*meta));
    // Three bytes is the length of the "{}\n" each file holds.
    EXPECT_EQ(c.size, 3u);
  }
}

// Rollouts nested in dated folders and at the top of archived_sessions both count, so the two
// expected are rollout-a and the .zst one; the .json file is skipped and the 25-hour-old one falls
// before the cutoff.
TEST(FindCandidates, CodexArchivedRolloutsKindsAndCutoff) {
  TempDir t;
  t.write("codex/archived_sessions/2025/01/02/rollout-a.jsonl", "{}\n");
  t.write("codex/archived_sessions/rollout-b.jsonl.zst", "zz");
  t.write("codex/archived_sessions/rollout-c.json", "{}\n");
  set_age(t.write("codex/archived_sessions/rollout-old.jsonl", "{}\n"), std::chrono::hours(25));

  ToolRoots roots;
  roots.codex_homes = {t / "codex"};
  auto found = find_candidates(roots, day_cutoff());
  ASSERT_EQ(found.size(), 2u);
  for (const auto& c : found) {
    EXPECT_EQ(c.tool, Tool::codex);
    EXPECT_EQ(c.kind, fs::path(c.path).filename() == "rollout-b.jsonl.zst" ? ReadKind::CompressedLines
                                                                           : ReadKind::Lines);
  }
}

TEST(FindCandidates, NewestFirstAndEqualTimesKeepTheirFoundOrder) {
  TempDir t;
  const auto older = t.write("claude/projects/p/older.jsonl", "{}\n");
  const auto a = t.write("claude/projects/p/a.jsonl", "{}\n");
  const auto rollout = t.write("codex/sessions/rollout-x.jsonl", "{}\n");
  const auto now = fs::file_time_type::clock::now();
  // Both a.jsonl and the Codex rollout are one hour old; the Claude root is walked first, so
  // a.jsonl precedes the rollout and the two-hour-old file comes last.
  fs::last_write_time(older, now - std::chrono::hours(2));
  fs::last_write_time(a, now - std::chrono::hours(1));
  fs::last_write_time(rollout, now - std::chrono::hours(1));

  ToolRoots roots;
  roots.claude_homes = {t / "claude"};
  roots.codex_homes = {t / "codex"};
  auto got = names(find_candidates(roots, day_cutoff()), t.path());
  EXPECT_EQ(got, (std::vector<std::string>{"claude/projects/p/a.jsonl", "codex/sessions/rollout-x.jsonl",
                                           "claude/projects/p/older.jsonl"}));
}

TEST(FindCandidates, FoldersOfToolsWithoutSessionsYieldNothing) {
  TempDir t;
  t.write("windsurf/ui_messages.json", "{}");
  t.write("windsurf/a/b/events.jsonl", "{}");
  t.write("kiro/T-1.json", "{}");
  ToolRoots roots;
  // A file given as a root is classified on its own name, and ui_messages.json is not a session
  // file for these tools.
  roots.by_tool[Tool::windsurf] = {t / "windsurf", t / "windsurf/ui_messages.json"};
  roots.by_tool[Tool::kiro] = {t / "kiro"};
  EXPECT_TRUE(find_candidates(roots, day_cutoff()).empty());
  // The file name alone does not decide: for cursor the same file is skipped too.
  EXPECT_EQ(classify_file(Tool::cursor, t / "windsurf/ui_messages.json"), ReadKind::Skip);
}

TEST(ClassifyFile, ReadKindsOfTheOtherToolsByName) {
  struct Case {
    Tool tool;
    const char* path;
    ReadKind want;
  };
  const Case cases[] = {
      {Tool::copilot, "/s/session-state/abc/events.jsonl", ReadKind::Lines},
      {Tool::copilot, "/c/User/workspaceStorage/w/chatSessions/a.json", ReadKind::WholeFile},
      {Tool::copilot, "/c/User/globalStorage/emptyWindowChatSessions/a.jsonl", ReadKind::WholeFile},
      {Tool::copilot, "/c/User/workspaceStorage/w/chatSessions/a.txt", ReadKind::Skip},
      {Tool::gemini_cli, "/g/tmp/h/chats/session-1.jsonl", ReadKind::Lines},
      {Tool::gemini_cli, "/g/tmp/h/chats/session-1.json", ReadKind::WholeFile},
      {Tool::gemini_cli, "/g/tmp/h/logs/session-1.json", ReadKind::Skip},
      {Tool::qwen_code, "/q/projects/p/chats/x.jsonl", ReadKind::Lines},
      {Tool::qwen_code, "/q/projects/p/chats/sub/x.jsonl", ReadKind::Lines},
      {Tool::opencode, "/o/opencode.db", ReadKind::Database},
      {Tool::opencode, "/o/storage/message/ses_1/msg_1.json", ReadKind::WholeFile},
      {Tool::kilo_code, "/k/kilo-x.db", ReadKind::Database},
      {Tool::kilo_code, "/k/tasks/t1/ui_messages.json", ReadKind::WholeFile},
      {Tool::cline, "/c/tasks/t1/ui_messages.json", ReadKind::WholeFile},
      {Tool::roo_code, "/r/tasks/t1/api_conversation_history.json", ReadKind::Skip},
      {Tool::amp, "/a/threads/T-abc.json", ReadKind::WholeFile},
      {Tool::amp, "/a/threads/X-abc.json", ReadKind::Skip},
      {Tool::amp, "/a/threads/T-\xff.json", ReadKind::Skip},
      {Tool::cursor, "/c/User/globalStorage/state.vscdb", ReadKind::Skip},
      {Tool::claude_code, "/h/.claude/projects/p/s.jsonl", ReadKind::Skip},  // found by its own walk
  };
  for (const auto& c : cases) EXPECT_EQ(classify_file(c.tool, c.path), c.want) << c.path;
}

// The sibling thread in amp/sub is never reached, because the root is the file itself rather than
// its folder.
TEST(FindCandidates, ASingleFileRootIsClassifiedDirectly) {
  TempDir t;
  const auto thread = t.write("amp/T-1.json", "{}");
  t.write("amp/sub/T-2.json", "{}");
  ToolRoots roots;
  roots.by_tool[Tool::amp] = {thread};
  auto found = find_candidates(roots, day_cutoff());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, thread);
  EXPECT_EQ(found[0].kind, ReadKind::WholeFile);
  EXPECT_EQ(found[0].tool, Tool::amp);
}

TEST(CollectCandidate, DatabaseTakesItsWriteAheadLogIntoAccount) {
  TempDir t;
  const auto db = t.write("opencode/opencode.db", std::string(100, 'd'));
  const auto wal = t.write("opencode/opencode.db-wal", std::string(20, 'w'));
  // The database itself is 200 days old, so only its log can keep it inside the look-back.
  set_age(db, std::chrono::hours(24 * 200));

  std::vector<Candidate> out;
  collect_candidate(out, day_cutoff(), Tool::opencode, db, ReadKind::Database);
  ASSERT_EQ(out.size(), 1u);
  // Size is the database's 100 bytes plus the log's 20; the time is the log's, while file_id still
  // names the database file.
  EXPECT_EQ(out[0].size, 120u);
  EXPECT_EQ(out[0].mtime, stat_path(wal)->mtime);
  EXPECT_EQ(out[0].file_id, file_id_text(*stat_path(db)));

  // Without a recent log the old database is out of the look-back; a missing file is left out.
  fs::remove(wal);
  out.clear();
  collect_candidate(out, day_cutoff(), Tool::opencode, db, ReadKind::Database);
  // A path that does not exist adds nothing and throws nothing.
  collect_candidate(out, day_cutoff(), Tool::opencode, t / "gone.db", ReadKind::Database);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace vigil
