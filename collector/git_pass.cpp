/*
 * Fills in the git side of sessions whose recorded activity differs from the activity they were
 * last checked for. git_pass reads those sessions and asks git once per folder per pass for the
 * repository's facts. It records the repository's identity as an account of the session's tool,
 * writes the user's commits in the session's time window through write_commits, and last marks the
 * session checked with its remote, name and branch. All statements run on the caller's connection
 * and are prepared once, then reset and rebound for each row. A deadline test before each session
 * and each git command can end the pass early, leaving the current session unmarked.
 */
#include "collector/git_pass.hpp"

#include "collector/store_writes.hpp"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/sha256.hpp"
#include "collector/git.hpp"
#include "collector/sql_guard.hpp"
#include "collector/sql_values.hpp"

namespace vigil {
namespace {

// Ten minutes: a session whose latest activity and last checked activity both lie after now minus
// this, compared as text, is left alone for this pass.
constexpr auto kRecheckAfter = std::chrono::seconds(600);
// Fifteen minutes added to a session's last activity to close the window its commits are looked
// for in.
constexpr auto kCommitTrail = std::chrono::seconds(900);

// Only sessions whose git_checked differs from their last activity, a never-checked one reading as
// the empty text; newest activity first, so a pass cut short by the deadline has handled the most
// recent sessions.
constexpr const char* kCandidates =
    "SELECT tool, session_id, cwd, branch, started_at, last_activity_at, is_subagent, IFNULL(git_checked,'') "
    "FROM sessions\n"
    "  WHERE IFNULL(git_checked,'') <> last_activity_at ORDER BY last_activity_at DESC";

constexpr const char* kAiLines = "SELECT h FROM ai_lines WHERE tool=?1 AND session_id=?2";

// An existing commit is rewritten, and its version raised, only when one of its values changed; an
// unmeasured assistant count is compared as -1 on both sides.
constexpr const char* kCommitUpsert =
    "INSERT INTO commits(tool,repo_remote,sha,session_id,committed_at,additions,deletions,ai_additions,"
    "files_changed)\n"
    "  VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)\n"
    "  ON CONFLICT(tool,repo_remote,sha) DO UPDATE SET session_id=?4,committed_at=?5,additions=?6,\n"
    "  deletions=?7,ai_additions=?8,files_changed=?9,version=version+1\n"
    "  WHERE (session_id,committed_at,additions,deletions,IFNULL(ai_additions,-1),files_changed)\n"
    "  IS NOT (?4,?5,?6,?7,IFNULL(?8,-1),?9)";

// git_checked is always set; version grows by one only when remote, name or branch differ, the row
// comparison adding 0 or 1.
constexpr const char* kSessionUpdate =
    "UPDATE sessions SET remote=?3, name=?4, git_branch=?5, git_checked=?6,\n"
    "  version = version + ((remote, name, git_branch) IS NOT (?3, ?4, ?5))\n"
    "  WHERE tool=?1 AND session_id=?2";

struct Candidate {
  std::string tool;
  std::string session_id;
  std::optional<std::string> cwd;
  std::optional<std::string> branch;
  std::string started_at;
  std::string last_activity_at;
  bool is_subagent = false;
  // The activity time the session was last checked for, empty when never.
  std::string git_checked;
};

// The folder's last component the way a path library names it: trailing separators and "."
// components do not count, and ".." has no name.
std::optional<std::string> final_component(std::string_view path) {
  // Strips repeatedly, so "/src/proj/./" becomes "/src/proj" and is named "proj"; a lone "/" is
  // kept and then has no name, and "/." is stripped to empty, which has none either.
  for (;;) {
    if (path.size() > 1 && path.ends_with('/')) {
      path.remove_suffix(1);
    } else if (path.ends_with("/.")) {
      path.remove_suffix(2);
    } else {
      break;
    }
  }
  const auto slash = path.rfind('/');
  const auto last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

std::vector<Candidate> read_candidates(SQLite::Database& db) {
  // All rows are read before the caller updates sessions, so no query on the table is still open
  // while its rows change.
  std::vector<Candidate> rows;
  SQLite::Statement q(db, kCandidates);
  while (q.executeStep()) {
    rows.push_back(Candidate{
        .tool = q.getColumn(0).getString(),
        .session_id = q.getColumn(1).getString(),
        .cwd = opt_text(q.getColumn(2)),
        .branch = opt_text(q.getColumn(3)),
        .started_at = q.getColumn(4).getString(),
        .last_activity_at = q.getColumn(5).getString(),
        .is_subagent = q.getColumn(6).getInt64() != 0,
        .git_checked = q.getColumn(7).getString(),
    });
  }
  return rows;
}

// Prepared once per pass and reset before each use.
struct PassStatements {
  SQLite::Statement ai_lines;
  SQLite::Statement commit_upsert;
};

// The user's commits made while the session ran, each with the number of its added lines that
// the session's assistant wrote (unmeasured when the session left no line hashes). False when the
// deadline stopped it; the commits written before that carry their final values.
bool write_commits(PassStatements& st, const std::filesystem::path& git, const Candidate& row,
                   const RepoFacts& facts, GitDeadline& deadline) {
  // The window runs from the session's start to fifteen minutes past its last activity; the caller
  // has already checked that email and remote are present.
  const auto commits = commit_scan(git, facts.top_level, *facts.email, row.started_at,
                                   commit_window_end(row.last_activity_at), &deadline);
  // A scan the deadline stopped may be incomplete, so nothing is written from it.
  if (deadline.stopped()) return false;
  if (commits.empty()) return true;
  // The session's line hashes; with none, every commit's assistant count stays unmeasured and no
  // diff is read.
  std::unordered_set<std::string> hashes;
  st.ai_lines.reset();
  st.ai_lines.bind(1, row.tool);
  st.ai_lines.bind(2, row.session_id);
  while (st.ai_lines.executeStep()) hashes.insert(st.ai_lines.getColumn(0).getString());

  auto& up = st.commit_upsert;
  for (const auto& c : commits) {
    std::optional<std::int64_t> ai;
    if (!hashes.empty()) ai = ai_line_match(git, facts.top_level, c.sha, hashes, &deadline);
    // Checked after each diff: commits already written keep their rows, and since the session
    // stays unmarked the next pass scans and upserts its commits again.
    if (deadline.stopped()) return false;
    const auto at = parse_rfc3339(c.committed_at);
    up.reset();
    // Cleared so a commit without a count writes NULL rather than the previous commit's count.
    up.clearBindings();
    up.bind(1, row.tool);
    up.bind(2, *facts.remote);
    up.bind(3, c.sha);
    up.bind(4, row.session_id);
    // The commit time is stored in format_ms_utc's form when it parses, and as git printed it
    // otherwise.
    up.bind(5, at ? format_ms_utc(*at) : c.committed_at);
    up.bind(6, c.additions);
    up.bind(7, c.deletions);
    if (ai) up.bind(8, *ai);
    up.bind(9, c.files_changed);
    up.exec();
  }
  return true;
}

}  // namespace

std::string commit_window_end(const std::string& last_activity_at) {
  const auto t = parse_rfc3339(last_activity_at);
  if (!t) return last_activity_at;
  const auto end = *t + kCommitTrail;
  std::string text = format_sec_utc(end);
  text.pop_back();  // the "Z"
  // The fraction is written in the fewest of 3, 6 or 9 digits that hold it exactly, and left out
  // when zero: a last activity at 10:00:00.5Z gives 10:15:00.500+00:00, and 1,500 ns past the
  // second gives .000001500.
  const auto ns =
      (std::chrono::floor<std::chrono::nanoseconds>(end) - std::chrono::floor<std::chrono::seconds>(end))
          .count();
  if (ns % 1'000'000 == 0 && ns != 0) {
    text += fmt::format(".{:03d}", ns / 1'000'000);
  } else if (ns % 1'000 == 0 && ns != 0) {
    text += fmt::format(".{:06d}", ns / 1'000);
  } else if (ns != 0) {
    text += fmt::format(".{:09d}", ns);
  }
  return text + "+00:00";
}

Result<bool> git_pass(SQLite::Database& conn, const std::optional<std::filesystem::path>& git,
                      SteadyTime deadline, const Clock& now, const MonotonicClock& monotonic) {
  return sql_guard([&]() -> Result<bool> {
    GitDeadline time_left(deadline, monotonic);
    const std::string cutoff = format_ms_utc(now() - kRecheckAfter);
    const auto candidates = read_candidates(conn);

    PassStatements stmts{SQLite::Statement(conn, kAiLines), SQLite::Statement(conn, kCommitUpsert)};
    SQLite::Statement session_update(conn, kSessionUpdate);
    // Repository facts per folder text for this pass, an absent answer included, so sessions
    // sharing a folder run git once.
    std::map<std::string, std::optional<RepoFacts>> repos;

    for (const auto& row : candidates) {
      // Tested before each session; the sessions already updated stay written in the caller's
      // transaction.
      if (time_left.passed()) return false;
      // A session still in use is checked again only once the activity it was last checked for
      // lies ten minutes back, so a live session does not run git on every scan.
      if (!row.git_checked.empty() && row.last_activity_at > cutoff && row.git_checked > cutoff) continue;

      std::optional<std::string> remote;
      std::optional<std::string> name;
      std::optional<std::string> git_branch = row.branch;

      if (row.cwd) {
        // The folder's own name stands when git is missing or the folder lies in no repository.
        name = final_component(*row.cwd);
        if (git) {
          auto it = repos.find(*row.cwd);
          if (it == repos.end()) {
            auto facts = repo_facts(*git, *row.cwd, &time_left);
            // Facts cut short by the deadline are no answer: the session waits for the next pass.
            if (time_left.stopped()) return false;
            it = repos.emplace(*row.cwd, std::move(facts)).first;
          }
          if (const auto& facts = it->second) {
            remote = facts->remote;
            // The repository's name replaces the folder's, even when it is empty.
            name = facts->name;
            // The branch the session recorded wins over the repository's current one.
            if (!git_branch) git_branch = facts->branch;
            if (facts->email) {
              ToolAccount account;
              account.acct_tool = "git";
              account.email = *facts->email;
              // A failed account write becomes a SQLite exception, so the pass ends on it as on a
              // failed statement.
              if (auto st = upsert_account(conn, row.tool, account); !st) {
                throw SQLite::Exception(st.error().message);
              }
              // Commits are written only for a repository with a remote, which keys them, and
              // never for subagent sessions.
              if (facts->remote && !row.is_subagent && !write_commits(stmts, *git, row, *facts, time_left)) {
                return false;
              }
            }
          }
        }
      }

      // Reached for every session not cut short, with or without a folder or git, so it is marked
      // checked for its current activity.
      session_update.reset();
      session_update.bind(1, row.tool);
      session_update.bind(2, row.session_id);
      bind_opt(session_update, 3, remote);
      bind_opt(session_update, 4, name);
      bind_opt(session_update, 5, git_branch);
      session_update.bind(6, row.last_activity_at);
      session_update.exec();
    }
    return true;
  });
}

}  // namespace vigil
