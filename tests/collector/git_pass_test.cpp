#include "collector/git_pass.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <SQLiteCpp/Statement.h>

#include "base/sha256.hpp"
#include "collector/store.hpp"
#include "git_sandbox.hpp"

namespace vigil {
namespace {

using namespace std::chrono_literals;
using test::GitSandbox;

constexpr auto kNoDeadline = std::chrono::steady_clock::time_point::max();

SysTime at(const char* text) {
  return parse_rfc3339(text).value();
}

class GitPass : public ::testing::Test {
 protected:
  void SetUp() override {
    CollectorConfig cfg;
    cfg.data_dir = sb.dir() / "data";
    cfg.roots = ToolRoots{};
    auto c = open_store(std::move(cfg));
    ASSERT_TRUE(c) << c.error().message;
    collector = std::move(*c);
  }

  SQLite::Database& db() { return collector.db(); }

  void add_session(const std::string& id, const std::optional<std::string>& cwd,
                   const std::optional<std::string>& branch = std::nullopt, bool subagent = false,
                   const std::string& last = "2025-03-01T10:30:00.000Z") {
    SQLite::Statement q(
        db(),
        "INSERT INTO sessions(tool,session_id,started_at,last_activity_at,cwd,branch,is_subagent) "
        "VALUES('claude_code',?1,'2025-03-01T10:00:00.000Z',?2,?3,?4,?5)");
    q.bind(1, id);
    q.bind(2, last);
    if (cwd) q.bind(3, *cwd);
    if (branch) q.bind(4, *branch);
    q.bind(5, subagent ? 1 : 0);
    q.exec();
  }

  Result<bool> pass(const std::optional<std::filesystem::path>& git,
                    std::chrono::steady_clock::time_point deadline = kNoDeadline,
                    SysTime now = at("2025-03-02T00:00:00Z")) {
    return git_pass(db(), git, deadline, [now] { return now; });
  }

  std::string row(const std::string& sql) {
    SQLite::Statement q(db(), sql);
    if (!q.executeStep()) return "<none>";
    std::string out;
    for (int i = 0; i < q.getColumnCount(); ++i) {
      if (i) out += "|";
      out += q.getColumn(i).isNull() ? "NULL" : q.getColumn(i).getString();
    }
    return out;
  }

  std::int64_t count(const std::string& sql) { return db().execAndGet(sql).getInt64(); }

  GitSandbox sb;
  Collector collector;
};

TEST_F(GitPass, AttachesRepositoryCommitsAiLinesAndTheGitAccount) {
  const auto repo = sb.init("widgets-dir", "me+tag@example.com");
  sb.run(repo, {"remote", "add", "origin", "https://github.com/acme/widgets.git"});
  sb.commit(repo, "a.txt", "base\n", "me+tag@example.com", "2025-03-01T09:00:00Z");
  const auto c1 =
      sb.commit(repo, "a.txt", "base\nai line\nmine\n", "me+tag@example.com", "2025-03-01T11:10:00+01:00");
  std::filesystem::create_directories(repo / "src");

  add_session("main", (repo / "src").string());
  // Handled after "main"; as a sub-agent it must not take the commit over.
  add_session("sub", repo.string(), "feature/x", true, "2025-03-01T10:20:00.000Z");
  db().exec("INSERT INTO ai_lines VALUES('claude_code','main','" + sha256_hex("ai line", 12) + "')");

  ASSERT_EQ(pass(sb.git()), true);

  EXPECT_EQ(row("SELECT remote,name,git_branch,git_checked,version FROM sessions WHERE session_id='main'"),
            "github.com/acme/widgets|widgets|main|2025-03-01T10:30:00.000Z|2");
  EXPECT_EQ(row("SELECT remote,name,git_branch FROM sessions WHERE session_id='sub'"),
            "github.com/acme/widgets|widgets|feature/x");
  EXPECT_EQ(
      row("SELECT session_id,repo_remote,sha,committed_at,additions,deletions,ai_additions,files_changed,"
          "version FROM commits"),
      "main|github.com/acme/widgets|" + c1 + "|2025-03-01T10:10:00.000Z|2|0|1|1|1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM commits"), 1);
  EXPECT_EQ(row("SELECT acct_tool,email,account_ref FROM accounts WHERE tool='claude_code'"),
            "git|me+tag@example.com|" + sha256_hex("git|me+tag@example.com"));

  // Nothing new: no candidate. Checked again with the same facts: no version moves.
  ASSERT_EQ(pass(sb.git()), true);
  db().exec("UPDATE sessions SET git_checked=NULL");
  ASSERT_EQ(pass(sb.git()), true);
  EXPECT_EQ(count("SELECT MAX(version) FROM sessions"), 2);
  EXPECT_EQ(count("SELECT version FROM accounts"), 1);
  EXPECT_EQ(count("SELECT version FROM commits"), 1);
}

// A repository the assistant worked in may hold commits made by anyone. An author e-mail of the
// user's address followed by the old log format's separators and a 40-character "hash" that is an
// option of `git show` must neither become a commit nor make git write a file.
TEST_F(GitPass, AForgedAuthorEMailMakesNoCommitAndWritesNoFile) {
  const auto repo = sb.init("hostile", "me@example.com");
  sb.run(repo, {"remote", "add", "origin", "https://github.com/acme/hostile.git"});
  const std::string outside = "../pwned-" + std::string(22, 'a');
  const std::string forged_sha = "--output=" + outside;
  ASSERT_EQ(forged_sha.size(), 40u);
  const std::string date = "2025-03-01T10:06:00+00:00";
  // `--output=` as a revision must not go unnoticed either, so its 64-character form rides along.
  const std::string wide_sha = "--output=../pwned-wide-" + std::string(41, 'b');
  ASSERT_EQ(wide_sha.size(), 64u);
  const auto mine = sb.commit(repo, "a.txt", "base\nai line\n", "me@example.com", "2025-03-01T10:05:00Z");
  for (const auto& sha : {forged_sha, wide_sha}) {
    const std::string author = "me@example.com\x1e" + sha + "\t" + date + "\tme@example.com";
    sb.commit(repo, "a.txt", "base\nai line\n" + sha + "\n", author, "2025-03-01T10:06:00Z");
  }
  add_session("s", repo.string());
  db().exec("INSERT INTO ai_lines VALUES('claude_code','s','" + sha256_hex("ai line", 12) + "')");

  ASSERT_EQ(pass(sb.git()), true);

  EXPECT_EQ(row("SELECT sha, ai_additions FROM commits"), mine + "|1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM commits"), 1);
  for (const auto& entry : std::filesystem::directory_iterator(sb.dir().path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("pwned")) << entry.path();
  }
}

// A repository's own config may name programs for git to start: the signature checker that
// log.showSignature has `log` and `show` run for every signed commit, a submodule's own diff
// programs that diff.submodule=diff has `show` reach through a second git, text conversion and
// external diff programs, and programs these commands never start (a pager without a terminal,
// a file-system monitor, hooks). None of them runs while the pass reads the repository, and the
// pass still gets its facts, its commits and their AI lines. Each case adds its settings to those
// of the cases before it.
TEST_F(GitPass, ARepositorysOwnConfigRunsNoProgram) {
  const auto marker = sb.dir() / "ran";
  const auto program = sb.dir().write(
      "program.sh", "#!/bin/sh\necho \"$0 $*\" >> '" + marker.string() + "'\ncat \"$1\" 2>/dev/null\n");
  // Signs a commit as gpg would: git keeps what it prints and looks for the status line.
  const auto signer = sb.dir().write("signer.sh",
                                     "#!/bin/sh\ncat >/dev/null\necho '[GNUPG:] SIG_CREATED ' >&2\n"
                                     "printf -- '-----BEGIN PGP SIGNATURE-----\\n\\nc2ln\\n"
                                     "-----END PGP SIGNATURE-----\\n'\n");
  for (const auto& file : {program, signer}) ::chmod(file.c_str(), 0755);
  const auto hooks = sb.dir() / "hooks";
  std::filesystem::create_directories(hooks);
  for (const char* hook : {"post-checkout", "post-index-change", "reference-transaction", "pre-auto-gc"}) {
    std::filesystem::copy_file(program, hooks / hook);
  }

  const auto lib = sb.init("lib", "me@example.com");
  sb.commit(lib, "l.txt", "one\n", "me@example.com");
  const auto repo = sb.init("hostile", "me@example.com");
  sb.run(repo, {"remote", "add", "origin", "https://host.example/o/hostile.git"});
  sb.run(repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), "lib"});
  const auto sub = repo / "lib";
  sb.run(sub, {"config", "user.name", "Dev"});
  sb.dir().write("hostile/.gitattributes", "*.txt diff=tool\n");
  sb.dir().write("hostile/lib/.gitattributes", "*.txt diff=tool\n");
  sb.commit(repo, "a.txt", "keep\n", "me@example.com");
  // The last commit is signed and moves the submodule on.
  sb.commit(sub, "l.txt", "one\ntwo\n", "me@example.com");
  sb.run(repo, {"config", "gpg.program", signer.string()});
  sb.run(repo, {"config", "commit.gpgSign", "true"});
  const auto signed_sha = sb.commit(repo, "a.txt", "keep\nadded line\n", "me@example.com");
  ASSERT_NE(sb.run(repo, {"cat-file", "-p", signed_sha}).find("gpgsig "), std::string::npos);

  add_session("s", repo.string());
  db().exec("INSERT INTO ai_lines VALUES('claude_code','s','" + sha256_hex("added line", 12) + "')");

  using Settings = std::vector<std::pair<std::string, std::string>>;
  const std::string run = program.string();
  const struct {
    const char* name;
    Settings repo;
    Settings submodule;
  } cases[] = {
      {"signature checks", {{"gpg.program", run}, {"log.showSignature", "true"}}, {}},
      {"a submodule's diff programs",
       {{"diff.submodule", "diff"}},
       {{"diff.external", run}, {"diff.tool.textconv", run}, {"diff.tool.command", run}}},
      {"text conversion and external diff",
       {{"diff.tool.textconv", run}, {"diff.tool.command", run}, {"diff.external", run}},
       {}},
      {"programs these commands never start",
       {{"core.pager", run},
        {"pager.log", run},
        {"pager.show", run},
        {"core.fsmonitor", run},
        {"core.hooksPath", hooks.string()},
        {"gc.auto", "1"}},
       {}},
  };
  for (const auto& c : cases) {
    for (const auto& [key, value] : c.repo) sb.run(repo, {"config", key, value});
    for (const auto& [key, value] : c.submodule) sb.run(sub, {"config", key, value});
    db().exec("UPDATE sessions SET git_checked=NULL");
    ASSERT_EQ(pass(sb.git()), true) << c.name;
    EXPECT_FALSE(std::filesystem::exists(marker)) << c.name << ": " << test::read_file(marker);
    std::filesystem::remove(marker);
    EXPECT_EQ(row("SELECT remote FROM sessions"), "host.example/o/hostile") << c.name;
    EXPECT_EQ(row("SELECT ai_additions FROM commits WHERE sha='" + signed_sha + "'"), "1") << c.name;
  }
}

// git ends the top-level folder it prints with a line feed; the folder's own name may end in
// white space, and must not be read as its sibling's.
TEST_F(GitPass, AFolderWhoseNameEndsInWhiteSpaceIsNotItsSibling) {
  const std::string names[] = {"repo", "repo ", "repo\t", "repo\n"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    const auto repo = sb.init(names[i], "me@example.com");
    sb.run(repo, {"remote", "add", "origin", "https://host.example/o/r" + std::to_string(i) + ".git"});
    sb.commit(repo, "a.txt", "x\n", "me@example.com");
    add_session("s" + std::to_string(i), repo.string());
  }
  ASSERT_EQ(pass(sb.git()), true);
  for (std::size_t i = 0; i < std::size(names); ++i) {
    const std::string id = "s" + std::to_string(i);
    EXPECT_EQ(row("SELECT remote, name FROM sessions WHERE session_id='" + id + "'"),
              "host.example/o/r" + std::to_string(i) + "|r" + std::to_string(i))
        << "[" << names[i] << "]";
    EXPECT_EQ(row("SELECT COUNT(*) FROM commits WHERE session_id='" + id + "'"), "1")
        << "[" << names[i] << "]";
  }
}

TEST_F(GitPass, ACommitFoundByTwoSessionsEndsWithTheOneHandledLast) {
  const auto repo = sb.init("r", "me@example.com");
  sb.run(repo, {"remote", "add", "origin", "git@host.example:o/r.git"});
  sb.commit(repo, "a.txt", "x\n", "me@example.com");
  add_session("newer", repo.string(), std::nullopt, false, "2025-03-01T10:40:00.000Z");
  add_session("older", repo.string());
  db().exec("INSERT INTO ai_lines VALUES('claude_code','newer','" + sha256_hex("x", 12) + "')");
  ASSERT_EQ(pass(sb.git()), true);
  // "older" has no line hashes, so its commit is unmeasured rather than 0.
  EXPECT_EQ(row("SELECT session_id, ai_additions, version FROM commits"), "older|NULL|2");
}

// Variables the user's shell exports for one repository of its own (a bare repository of dotfiles
// behind GIT_DIR, say) must not make git answer for that repository, nor stop its search for the
// repository a session ran in: each session keeps its own remote and commits.
TEST_F(GitPass, GitVariablesOfTheUsersShellLeaveEachSessionItsOwnRepository) {
  const auto first = sb.init("first", "me@example.com");
  sb.run(first, {"remote", "add", "origin", "https://host.example/o/first.git"});
  const auto first_sha = sb.commit(first, "a.txt", "one\n", "me@example.com");
  const auto second = sb.init("second", "me@example.com");
  sb.run(second, {"remote", "add", "origin", "https://host.example/o/second.git"});
  const auto second_sha = sb.commit(second, "b.txt", "two\n", "me@example.com");
  std::filesystem::create_directories(second / "src");
  add_session("in-first", first.string());
  add_session("in-second", (second / "src").string());

  using Vars = std::vector<std::pair<std::string, std::string>>;
  const std::string git_dir = (first / ".git").string();
  const struct {
    const char* what;
    Vars vars;
  } cases[] = {
      {"GIT_DIR and GIT_WORK_TREE", {{"GIT_DIR", git_dir}, {"GIT_WORK_TREE", first.string()}}},
      {"GIT_DIR alone", {{"GIT_DIR", git_dir}}},
      {"another object folder", {{"GIT_OBJECT_DIRECTORY", git_dir + "/objects"}}},
      {"a ceiling at the repository", {{"GIT_CEILING_DIRECTORIES", second.string()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    db().exec("UPDATE sessions SET git_checked=NULL");
    db().exec("DELETE FROM commits");
    {
      const test::ScopedEnv exported(c.vars);
      ASSERT_EQ(pass(sb.git()), true);
    }
    EXPECT_EQ(row("SELECT remote FROM sessions WHERE session_id='in-first'"), "host.example/o/first");
    EXPECT_EQ(row("SELECT remote FROM sessions WHERE session_id='in-second'"), "host.example/o/second");
    EXPECT_EQ(row("SELECT group_concat(session_id || ' ' || sha, ', ') FROM (SELECT * FROM commits ORDER BY "
                  "session_id)"),
              "in-first " + first_sha + ", in-second " + second_sha);
  }
}

TEST_F(GitPass, MissingRemoteEmailGitOrFolder) {
  const auto no_email = sb.init("no-email", std::nullopt);
  sb.run(no_email, {"remote", "add", "origin", "https://host.example/o/no-email"});
  sb.commit(no_email, "a.txt", "x\n", "me@example.com");
  const auto no_remote = sb.init("no-remote", "me@example.com");
  sb.commit(no_remote, "a.txt", "x\n", "me@example.com");
  add_session("a", no_email.string());
  add_session("b", no_remote.string());
  add_session("c", std::nullopt, "topic");
  db().exec("UPDATE sessions SET remote=NULL, name=NULL, git_branch='topic' WHERE session_id='c'");
  ASSERT_EQ(pass(sb.git()), true);

  EXPECT_EQ(row("SELECT remote,name,git_branch FROM sessions WHERE session_id='a'"),
            "host.example/o/no-email|no-email|main");
  EXPECT_EQ(row("SELECT remote,name,git_branch FROM sessions WHERE session_id='b'"), "NULL|no-remote|main");
  EXPECT_EQ(row("SELECT remote,name,git_branch,git_checked,version FROM sessions WHERE session_id='c'"),
            "NULL|NULL|topic|2025-03-01T10:30:00.000Z|1");
  EXPECT_EQ(row("SELECT tool,acct_tool,email FROM accounts"), "claude_code|git|me@example.com");
  EXPECT_EQ(count("SELECT COUNT(*) FROM accounts"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM commits"), 0);

  // Without git, a folder still names the session.
  db().exec("UPDATE sessions SET git_checked=NULL");
  ASSERT_EQ(pass(std::nullopt), true);
  EXPECT_EQ(row("SELECT remote,name,git_branch FROM sessions WHERE session_id='a'"), "NULL|no-email|NULL");
}

TEST_F(GitPass, ThrottleSkipsLiveSessionsUntilTheirCheckIsTenMinutesOld) {
  const auto now = at("2025-03-01T12:00:00Z");
  struct Case {
    const char* id;
    const char* last;
    const char* checked;  // nullptr: never checked
    bool handled;
  };
  const Case cases[] = {
      {"fresh", "2025-03-01T11:59:00.000Z", nullptr, true},
      {"recent", "2025-03-01T11:59:00.000Z", "2025-03-01T11:57:00.000Z", false},
      {"stale-check", "2025-03-01T11:59:00.000Z", "2025-03-01T11:49:00.000Z", true},
      {"quiet", "2025-03-01T11:49:00.000Z", "2025-03-01T11:48:00.000Z", true},
  };
  for (const auto& c : cases) {
    add_session(c.id, "/work/" + std::string(c.id), std::nullopt, false, c.last);
    if (c.checked)
      db().exec("UPDATE sessions SET git_checked='" + std::string(c.checked) + "' WHERE session_id='" + c.id +
                "'");
  }
  ASSERT_EQ(pass(std::nullopt, kNoDeadline, now), true);
  for (const auto& c : cases) {
    EXPECT_EQ(row("SELECT git_checked = last_activity_at FROM sessions WHERE session_id='" +
                  std::string(c.id) + "'"),
              c.handled ? "1" : "0")
        << c.id;
  }
}

TEST_F(GitPass, APassedDeadlineWritesNothing) {
  EXPECT_EQ(pass(std::nullopt, std::chrono::steady_clock::now() - 1s), true);  // no candidate at all
  add_session("s", "/work/s");
  EXPECT_EQ(pass(std::nullopt, std::chrono::steady_clock::now() - 1s), false);
  EXPECT_EQ(row("SELECT git_checked, name FROM sessions"), "NULL|NULL");
}

// One session can run many git commands (the repository's facts, the log, one "show" per
// commit), each allowed 5 seconds, inside the scan's transaction: the deadline is looked at before
// every one of them, and a session it cuts short is handled again, whole, by the next pass.
TEST_F(GitPass, TheDeadlineIsCheckedBeforeEveryGitCommand) {
  const auto repo = sb.init("busy", "me@example.com");
  sb.run(repo, {"remote", "add", "origin", "https://host.example/o/busy.git"});
  sb.commit(repo, "a.txt", "one\n", "me@example.com", "2025-03-01T10:05:00Z");
  sb.commit(repo, "a.txt", "one\ntwo\n", "me@example.com", "2025-03-01T10:10:00Z");
  add_session("s", repo.string());
  db().exec("INSERT INTO ai_lines VALUES('claude_code','s','" + sha256_hex("two", 12) + "')");

  // Each look at the clock moves it on by one second; a pass may look `allowed` times before the
  // deadline. A whole pass looks once for the session, then before each of its 7 git commands:
  // 4 for the repository's facts, the log and one "show" for each of the 2 commits.
  constexpr int kLooks = 8;
  int looks = 0;
  const auto clock = [&] { return SteadyTime{} + std::chrono::seconds(looks++); };
  const auto wall = [] { return at("2025-03-02T00:00:00Z"); };
  for (int allowed = 0; allowed < kLooks; ++allowed) {
    looks = 0;
    const auto r = git_pass(db(), sb.git(), SteadyTime{} + std::chrono::seconds(allowed), wall, clock);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(*r) << allowed;
    EXPECT_EQ(looks, allowed + 1) << "no git command after the deadline; " << allowed;
    EXPECT_EQ(row("SELECT IFNULL(git_checked,'-'), IFNULL(remote,'-') FROM sessions"), "-|-") << allowed;
    // What a cut pass wrote is what the whole pass writes.
    EXPECT_EQ(count("SELECT COUNT(*) FROM commits WHERE ai_additions IS NULL OR version <> 1"), 0) << allowed;
  }
  looks = 0;
  ASSERT_EQ(git_pass(db(), sb.git(), SteadyTime{} + std::chrono::seconds(kLooks), wall, clock), true);
  EXPECT_EQ(looks, kLooks);
  EXPECT_EQ(row("SELECT git_checked, remote FROM sessions"), "2025-03-01T10:30:00.000Z|host.example/o/busy");
  EXPECT_EQ(row("SELECT COUNT(*), SUM(ai_additions), MAX(version) FROM commits"), "2|1|1");
}

TEST(GitPassWindow, EndsFifteenMinutesAfterTheLastActivity) {
  EXPECT_EQ(commit_window_end("2025-03-01T23:50:00.000Z"), "2025-03-02T00:05:00+00:00");
  EXPECT_EQ(commit_window_end("2025-03-01T10:00:00.250Z"), "2025-03-01T10:15:00.250+00:00");
  EXPECT_EQ(commit_window_end("yesterday"), "yesterday");
}

}  // namespace
}  // namespace vigil
