#pragma once
// The collector's view of the user's repositories, asked through the git command line: where git
// is, the facts of the repository a folder lies in, one author's commits in a time window, and how
// many lines a commit added that an assistant wrote. Every question answers with nothing (or an
// empty list) when git is missing, fails, hangs, prints too much or prints text that is not UTF-8;
// no error leaves this module.
//
// The folders come from the assistants' transcripts, so the repositories in them are not trusted:
// git runs without a shell, within a deadline, with its file-system monitor and its signature
// checks switched off and with no text-conversion, external diff or submodule diff programs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "collector/reader.hpp"  // the monotonic clock the scan's deadlines are measured on
#include "collector/store.hpp"

namespace vigil {

// The time a caller allows its git commands, checked before each command starts: a command not
// started because the deadline had passed answers nothing, like a failed one, and `stopped` tells
// the caller that the answers it got since the last check may be incomplete. A command that
// started in time still runs to its own 5-second limit.
class GitDeadline {
 public:
  GitDeadline(SteadyTime at, MonotonicClock clock) : at_(at), clock_(std::move(clock)) {}

  // Looks at the clock; true (and from then on `stopped`) once the deadline has passed.
  bool passed() {
    if (!stopped_ && clock_() >= at_) stopped_ = true;
    return stopped_;
  }
  bool stopped() const { return stopped_; }

 private:
  SteadyTime at_;
  MonotonicClock clock_;
  bool stopped_ = false;
};

struct RepoFacts {
  std::filesystem::path top_level;
  std::string name;  // may be empty
  std::optional<std::string> remote;
  std::optional<std::string> branch;
  std::optional<std::string> email;

  friend bool operator==(const RepoFacts&, const RepoFacts&) = default;
};

struct Commit {
  std::string sha;           // 40 characters, or 64 in a repository that names objects by SHA-256
  std::string committed_at;  // committer date as git prints it in strict ISO 8601
  std::int64_t additions = 0;
  std::int64_t deletions = 0;
  std::int64_t files_changed = 0;

  friend bool operator==(const Commit&, const Commit&) = default;
};

// The first executable `git` in the PATH entries (absolute entries only: a relative one would
// depend on the current folder), then /usr/bin/git.
std::optional<std::filesystem::path> git_locator();
std::optional<std::filesystem::path> git_locator(const std::optional<std::string>& path_env);

// The git path of the collector, looked up on first use and kept, an absent answer included, for
// the life of the collector.
const std::optional<std::filesystem::path>& cached_git_path(GitLocation& location);

// The variables git_runner keeps from git: each points git at another repository than the one the
// folder lies in, or changes what git reads there (the names `git rev-parse --local-env-vars`
// lists, and those that stop or widen the search for the repository or hide some of its refs and
// objects). A user's shell may export one for a repository of its own (GIT_DIR for a bare
// repository of dotfiles, say), and every session's folder would then answer for that repository.
std::span<const std::string_view> git_repository_variables();

// Runs `git -C folder args...` with the caller's environment less git_repository_variables() plus
// GIT_TERMINAL_PROMPT=0, GIT_OPTIONAL_LOCKS=0 and LC_ALL=C, within 5 seconds. Gives standard output when git
// exits with 0, printed at most 4 MiB and the text is valid UTF-8. With a `deadline` that has passed, git is
// not started and the answer is nothing; so for every question below.
std::optional<std::string> git_runner(const std::filesystem::path& git, std::string_view folder,
                                      const std::vector<std::string>& args, GitDeadline* deadline = nullptr);

// Nothing when the folder is not an absolute path, is not inside a repository, or git failed.
std::optional<RepoFacts> repo_facts(const std::filesystem::path& git, std::string_view folder,
                                    GitDeadline* deadline = nullptr);

// "host/owner/repo" from a URL or scp-form address; nothing for local paths and unusable text.
std::optional<std::string> normalize_remote(std::string_view address);

// At most 200 non-merge commits from every ref but the stash whose author e-mail equals `email`
// ignoring ASCII case, committed between `since` and `until`, in the order git prints them.
std::vector<Commit> commit_scan(const std::filesystem::path& git, const std::filesystem::path& top_level,
                                std::string_view email, std::string_view since, std::string_view until,
                                GitDeadline* deadline = nullptr);

// The text of a `git log` run with the NUL-separated commit format `commit_scan` asks for, parsed
// into commits of `email` (equal ignoring ASCII case) whose hash is an object name.
std::vector<Commit> parse_commit_log(std::string_view text, std::string_view email);

// A full object name as git prints it: 40 lower-case hexadecimal digits, or 64 where the
// repository names its objects by SHA-256. Nothing else is handed to git as a commit.
bool is_object_name(std::string_view name);

// How many lines the commit added whose line hash is in `hashes`; nothing when `sha` is not an
// object name or the diff could not be read.
std::optional<std::int64_t> ai_line_match(const std::filesystem::path& git,
                                          const std::filesystem::path& top_level, std::string_view sha,
                                          const std::unordered_set<std::string>& hashes,
                                          GitDeadline* deadline = nullptr);

}  // namespace vigil
