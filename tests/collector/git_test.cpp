#include "collector/git.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "base/sha256.hpp"
#include "git_sandbox.hpp"

namespace vigil {
namespace {

using test::GitSandbox;
using test::TempDir;

TEST(GitRemote, NormalizesUrlsAndScpFormsAndRejectsLocalAddresses) {
  struct Case {
    const char* address;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"https://user:secret@GitHub.COM:8443/Owner/Repo.git/", "github.com/Owner/Repo"},
      {"git@GitHub.com:Owner/Repo.git", "github.com/Owner/Repo"},
      {"  ssh://git@host.example:2222//team/project/  \n", "host.example/team/project"},
      {"ssh://[::1]/o/r", "[::1]/o/r"},
      {"ssh://git@[::1]:22/o/r", "[::1]/o/r"},
      {"https://host/.git", std::nullopt},
      {"/srv/git/repo.git", std::nullopt},
      {"file:///srv/git/repo", std::nullopt},
      {"../sibling", std::nullopt},
      {"C:/work/repo", std::nullopt},
      {"C:\\work\\repo", std::nullopt},
      {"path/with:colon", std::nullopt},
      {"https://host", std::nullopt},
      {"", std::nullopt},
      // A malformed address may hold a password where the host or the path would be read: nothing
      // of what comes before the host is ever kept. First, passwords holding the separator that
      // ends the host.
      {"alice:SECRET@github.com:org/r.git", "github.com/org/r"},
      {"alice:SE/CRET@github.com:org/r.git", "github.com/org/r"},
      {"https://carol:SEC/RET@github.com/org/r.git", "github.com/org/r"},
      {"https://carol:S/E/C@github.com/org/r.git/", "github.com/org/r"},
      {"ssh://dave:p@ss/w@rd@host.example:2222/o/r.git", "host.example/o/r"},
      {"https://to/ken@github.com/org/r.git", "github.com/org/r"},
      {"https://carol:SEC/RET@github.com/org/r@v2.git", "github.com/org/r@v2"},
      // Addresses without a path of their own: what follows the host cannot be told from a password.
      {"alice:SECRET@github.com", std::nullopt},
      {"https://carol:SEC/RET@github.com", std::nullopt},
      {"https://to/ken@github.com", std::nullopt},
      {"https://carol:SECRET/x", std::nullopt},
      // An "@" behind a "/" of the path is the path's own.
      {"https://host.example/org/r@v2.git", "host.example/org/r@v2"},
      {"git@host.example:org/r@v2.git", "host.example/org/r@v2"},
      {"https://user:pw@host.example/org/r@v2.git/", "host.example/org/r@v2"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_remote(c.address), c.expected) << c.address;
}

TEST(GitLocator, TakesTheFirstExecutableGitOnAbsolutePathEntries) {
  TempDir dir;
  const auto not_exec = dir.write("a/git", "");
  const auto exec = dir.write("b/git", "#!/bin/sh\n");
  ::chmod(exec.c_str(), 0755);
  const std::string path =
      "relative/b:" + not_exec.parent_path().string() + "::" + exec.parent_path().string();
  EXPECT_EQ(git_locator(path), exec);
  // Nothing usable on PATH: the system's git, which this machine has.
  EXPECT_EQ(git_locator(std::string("relative")), std::filesystem::path("/usr/bin/git"));
}

// One commit as `git log -z --format=%H%x00%cI%x00%ae --numstat` prints it: three NUL-ended
// header fields, then (when the commit changed files) a line feed and NUL-ended numstat entries.
std::string log_record(const std::string& sha, const std::string& date, const std::string& email,
                       const std::vector<std::string>& numstat = {}) {
  std::string out = sha + '\0' + date + '\0' + email + '\0';
  if (!numstat.empty()) out += '\n';
  for (const auto& entry : numstat) out += entry + '\0';
  return out;
}

TEST(GitLog, KeepsTheAuthorsCommitsWhateverTheirFieldsHold) {
  const std::string a(40, 'a');
  const std::string b(64, 'b');
  const std::string date = "2025-03-01T11:05:00+01:00";
  const std::string me = "me+tag@example.com";
  struct Case {
    const char* name;
    std::string text;
    std::vector<Commit> expected;
  };
  const Case cases[] = {
      {"counts, a binary file and a bad count; the e-mail ignoring case",
       log_record(a, date, "Me+Tag@Example.COM", {"3\t1\tsrc/x.cpp", "-\t-\timg.png", "+2\tbad\tother"}),
       {{a, date, 5, 1, 3}}},
      {"a commit without files, then a SHA-256 one",
       log_record(a, date, me) + log_record(b, date, me, {"1\t0\tf"}),
       {{a, date, 0, 0, 0}, {b, date, 1, 0, 1}}},
      {"another author whose address contains the user's",
       log_record(a, date, "not" + me, {"1\t1\tf"}) + log_record(b, date, me),
       {{b, date, 0, 0, 0}}},
      {"hashes that are no object name",
       log_record(std::string(39, 'a'), date, me) + log_record(std::string(50, 'b'), date, me) +
           log_record(std::string(40, 'A'), date, me) +
           log_record("--output=../x" + std::string(27, 'a'), date, me),
       {}},
      {"an e-mail holding the old format's separators and a forged commit",
       log_record(a, date, me + "\x1e" + std::string(40, 'c') + "\t" + date + "\t" + me + "\n\n9\t9\tf"),
       {}},
      {"file names holding tabs, line feeds and what looks like a commit",
       log_record(a, date, me, {"1\t0\tname\twith\ttabs", "2\t0\tline\n" + b, "3\t0\t" + b}),
       {{a, date, 6, 0, 3}}},
      {"counts that add past 64 bits saturate",
       log_record(a, date, me, {"9223372036854775807\t0\tx", "5\t0\ty"}),
       {{a, date, std::numeric_limits<std::int64_t>::max(), 0, 2}}},
      {"a record cut short", a + '\0' + date + '\0', {}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_commit_log(c.text, me), c.expected) << c.name;
}

TEST(GitLog, ObjectNamesAreLowerCaseHexOf40Or64Digits) {
  EXPECT_TRUE(is_object_name(std::string(40, 'f')));
  EXPECT_TRUE(is_object_name("0123456789abcdef0123456789abcdef01234567"));
  EXPECT_TRUE(is_object_name(std::string(64, '0')));
  for (const std::string& bad :
       {std::string(40, 'F'), std::string(40, 'g'), std::string(41, 'a'), std::string(63, 'a'),
        std::string("--output=/tmp/xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"), std::string(39, 'a') + '\0',
        std::string()}) {
    EXPECT_FALSE(is_object_name(bad)) << bad;
  }
}

class GitRepo : public ::testing::Test {
 protected:
  GitSandbox sb;
};

// Every variable the installed git names as the repository's own is kept from it.
TEST_F(GitRepo, TheRepositoryVariablesGitListsAreAllKeptFromIt) {
  const auto listed = sb.run(sb.dir().path(), {"rev-parse", "--local-env-vars"});
  const auto kept = git_repository_variables();
  std::size_t names = 0;
  for (std::size_t at = 0; at < listed.size();) {
    const auto end = std::min(listed.find('\n', at), listed.size());
    const std::string name = listed.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    ++names;
    EXPECT_NE(std::find(kept.begin(), kept.end(), name), kept.end()) << name;
  }
  EXPECT_GT(names, 10u) << listed;
}

TEST_F(GitRepo, FactsOfARepositoryWithOrigin) {
  const auto repo = sb.init("work", "me@example.com");
  sb.commit(repo, "a.txt", "one\n", "me@example.com");
  sb.run(repo, {"remote", "add", "origin", "git@GitHub.com:acme/widgets.git"});
  std::filesystem::create_directories(repo / "sub");

  const auto facts = repo_facts(sb.git(), (repo / "sub").string());
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->top_level, repo);
  EXPECT_EQ(facts->remote, "github.com/acme/widgets");
  EXPECT_EQ(facts->name, "widgets");
  EXPECT_EQ(facts->branch, "main");
  EXPECT_EQ(facts->email, "me@example.com");

  EXPECT_FALSE(repo_facts(sb.git(), sb.dir().path().string()));
}

// Transcripts may carry an empty or relative folder; it must not stand for the folder Vigil runs in.
TEST_F(GitRepo, NoFactsForAFolderThatIsNotAbsolute) {
  const auto repo = sb.init("here", "me@example.com");
  sb.commit(repo, "a.txt", "one\n", "me@example.com");
  std::filesystem::create_directories(repo / "sub");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(repo);
  const auto empty = repo_facts(sb.git(), "");
  const auto relative = repo_facts(sb.git(), "sub");
  const auto dot = repo_facts(sb.git(), ".");
  std::filesystem::current_path(previous);
  EXPECT_FALSE(empty);
  EXPECT_FALSE(relative);
  EXPECT_FALSE(dot);
}

TEST_F(GitRepo, FirstListedRemoteLocalOriginDetachedHeadAndNoEmail) {
  const auto up = sb.init("up", std::nullopt);
  sb.commit(up, "a.txt", "one\n", "x@example.com");
  sb.commit(up, "a.txt", "two\n", "x@example.com");
  sb.run(up, {"remote", "add", "upstream", "https://example.org/team/up.git"});
  sb.run(up, {"checkout", "-q", "HEAD~1"});
  const auto facts = repo_facts(sb.git(), up.string());
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->remote, "example.org/team/up");
  EXPECT_EQ(facts->branch, std::nullopt);
  EXPECT_EQ(facts->email, std::nullopt);

  const auto local = sb.init("local-one", "me@example.com");
  sb.run(local, {"remote", "add", "origin", up.string()});
  const auto lf = repo_facts(sb.git(), local.string());
  ASSERT_TRUE(lf);
  EXPECT_EQ(lf->remote, std::nullopt);
  EXPECT_EQ(lf->name, "local-one");
}

// A remote's name is the repository's choice; one that looks like an option is still a name.
TEST_F(GitRepo, ARemoteNamedLikeAnOptionIsStillFound) {
  const auto repo = sb.init("dashed", "me@example.com");
  sb.run(repo, {"remote", "add", "--", "-v", "https://example.org/team/dashed.git"});
  const auto facts = repo_facts(sb.git(), repo.string());
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->remote, "example.org/team/dashed");
}

TEST_F(GitRepo, CommitScanFindsAPlusAddressedAuthorsCommitsInTheWindow) {
  const auto repo = sb.init("plus", "me+tag@example.com");
  const auto mine = sb.commit(repo, "a.txt", "one\ntwo\n", "Me+Tag@example.com", "2025-03-01T10:05:00Z");
  sb.commit(repo, "b.txt", "x\n", "someone@example.com", "2025-03-01T10:06:00Z");
  sb.commit(repo, "c.txt", "late\n", "me+tag@example.com", "2025-03-01T12:00:00Z");
  // Another user whose address merely contains the author's.
  sb.commit(repo, "d.txt", "y\n", "not.me+tag@example.com", "2025-03-01T10:07:00Z");

  const auto commits = commit_scan(sb.git(), repo, "me+tag@example.com", "2025-03-01T10:00:00.000Z",
                                   "2025-03-01T10:45:00+00:00");
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].sha, mine);
  EXPECT_EQ(commits[0].committed_at, "2025-03-01T10:05:00+00:00");
  EXPECT_EQ(commits[0].additions, 2);
  EXPECT_EQ(commits[0].files_changed, 1);
}

// `git stash` records the work it puts away as commits of the user ("WIP on", "index on",
// "untracked files on"); they are not commits the user made.
TEST_F(GitRepo, CommitScanLeavesTheStashOut) {
  const auto repo = sb.init("stashed", "me@example.com");
  const auto mine = sb.commit(repo, "a.txt", "one\n", "me@example.com");
  sb.dir().write("stashed/a.txt", "one\nchanged\n");
  sb.dir().write("stashed/staged.txt", "staged\n");
  sb.dir().write("stashed/new.txt", "untracked\n");
  sb.run(repo, {"add", "staged.txt"});
  sb.run(repo, {"stash", "push", "-q", "--include-untracked"});
  ASSERT_FALSE(sb.run(repo, {"stash", "list"}).empty());

  const auto commits =
      commit_scan(sb.git(), repo, "me@example.com", "2025-03-01T10:00:00.000Z", "2025-03-01T10:45:00+00:00");
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].sha, mine);
}

TEST_F(GitRepo, Sha256RepositoriesGiveTheirCommits) {
  const auto repo = sb.init("wide", "me@example.com", "sha256");
  sb.commit(repo, "a.txt", "keep\n", "me@example.com");
  const auto sha = sb.commit(repo, "a.txt", "keep\nnew line\n", "me@example.com");
  ASSERT_EQ(sha.size(), 64u);

  const auto commits =
      commit_scan(sb.git(), repo, "me@example.com", "2025-03-01T10:00:00.000Z", "2025-03-01T10:45:00+00:00");
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0].sha, sha);
  EXPECT_EQ(commits[0].additions, 1);
  EXPECT_EQ(ai_line_match(sb.git(), repo, sha, {sha256_hex("new line", 12)}), 1);
}

// Only the file headers of a diff begin with "+++"; an added line whose own text begins with "++"
// does too and is counted like any other.
TEST_F(GitRepo, AiLineMatchCountsAddedLinesBeginningWithPlusSigns) {
  const auto repo = sb.init("plus-lines", "me@example.com");
  sb.commit(repo, "notes.txt", "keep\n", "me@example.com");
  const auto sha = sb.commit(repo, "notes.txt", "keep\n++ counter\n+++ three\n+one\n", "me@example.com");
  const std::unordered_set<std::string> hashes = {sha256_hex("++ counter", 12), sha256_hex("+++ three", 12),
                                                  sha256_hex("+one", 12), sha256_hex("++ b/notes.txt", 12),
                                                  sha256_hex("++ /dev/null", 12)};
  EXPECT_EQ(ai_line_match(sb.git(), repo, sha, hashes), 3);

  // A new file's header names /dev/null on its "---" side; its "+++" header is still no line.
  const auto added = sb.commit(repo, "fresh.txt", "++ counter\n", "me@example.com");
  EXPECT_EQ(
      ai_line_match(sb.git(), repo, added, {sha256_hex("++ b/fresh.txt", 12), sha256_hex("++ counter", 12)}),
      1);
}

TEST_F(GitRepo, AiLineMatchCountsAddedLinesWhoseHashIsKnown) {
  const auto repo = sb.init("ai", "me@example.com");
  sb.commit(repo, "a.txt", "keep\n", "me@example.com");
  const auto sha =
      sb.commit(repo, "a.txt", "keep\n  int x =   1;\nint x = 1;\n   \nother\n+++ x\n", "me@example.com");
  const std::unordered_set<std::string> hashes = {sha256_hex("int x = 1;", 12), sha256_hex("++ x", 12),
                                                  sha256_hex("keep", 12)};
  EXPECT_EQ(ai_line_match(sb.git(), repo, sha, hashes), 2);
  EXPECT_EQ(ai_line_match(sb.git(), repo, sha, {"000000000000000000000000"}), 0);
  EXPECT_EQ(ai_line_match(sb.git(), repo, std::string(40, 'f'), hashes), std::nullopt);
}

TEST_F(GitRepo, HostileRepositoryConfigRunsNoProgram) {
  const auto repo = sb.init("hostile", "me@example.com");
  const auto marker = sb.dir() / "ran";
  const auto script =
      sb.dir().write("evil.sh", "#!/bin/sh\ntouch '" + marker.string() + "'\ncat \"$1\" 2>/dev/null\n");
  ::chmod(script.c_str(), 0755);
  sb.commit(repo, "a.txt", "one\n", "me@example.com");
  sb.dir().write("hostile/.gitattributes", "*.txt diff=evil\n");
  const auto sha = sb.commit(repo, "a.txt", "one\ntwo\n", "me@example.com");
  sb.run(repo, {"config", "diff.evil.textconv", script.string()});
  sb.run(repo, {"config", "core.fsmonitor", script.string()});

  EXPECT_EQ(ai_line_match(sb.git(), repo, sha, {sha256_hex("two", 12)}), 1);
  EXPECT_TRUE(git_runner(sb.git(), repo.string(), {"status", "--porcelain"}));
  sb.run(repo, {"config", "diff.external", script.string()});
  EXPECT_EQ(ai_line_match(sb.git(), repo, sha, {sha256_hex("two", 12)}), 1);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(GitRepo, OutputOverTheCapOrNotUtf8IsNoAnswer) {
  const auto repo = sb.init("big", "me@example.com");
  const auto blob = [&](const std::string& name, const std::string& content) {
    sb.dir().write("big/" + name, content);
    auto id = sb.run(repo, {"hash-object", "-w", name});
    return id.substr(0, 40);
  };
  const auto at_cap = blob("cap", std::string(4 * 1024 * 1024, 'a'));
  const auto over = blob("over", std::string(4 * 1024 * 1024 + 1, 'a'));
  const auto latin1 = blob("latin1", "caf\xe9\n");
  EXPECT_EQ(git_runner(sb.git(), repo.string(), {"cat-file", "-p", at_cap}).value().size(), 4u * 1024 * 1024);
  EXPECT_FALSE(git_runner(sb.git(), repo.string(), {"cat-file", "-p", over}));
  EXPECT_FALSE(git_runner(sb.git(), repo.string(), {"cat-file", "-p", latin1}));
  EXPECT_FALSE(git_runner(sb.git(), repo.string(), {"cat-file", "-p", "deadbeef"}));
}

}  // namespace
}  // namespace vigil
