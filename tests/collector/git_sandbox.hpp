#pragma once
// Real git repositories in a temporary folder. While a sandbox lives, HOME and XDG_CONFIG_HOME
// point into it and the system config is off, so neither the machine's nor the developer's git
// settings reach the code under test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "collector/git.hpp"
#include "platform/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vigil::test {

class GitSandbox {
 public:
  GitSandbox()
      : env_({{"HOME", dir_.path().string()},
              {"XDG_CONFIG_HOME", (dir_ / "xdg").string()},
              {"GIT_CONFIG_NOSYSTEM", "1"}}),
        git_(git_locator().value()) {}
  GitSandbox(const GitSandbox&) = delete;
  GitSandbox& operator=(const GitSandbox&) = delete;

  const TempDir& dir() const { return dir_; }
  const std::filesystem::path& git() const { return git_; }

  // Runs git in `repo` with commit dates fixed to `date`; a failure fails the test.
  std::string run(const std::filesystem::path& repo, std::vector<std::string> args,
                  const std::string& date = "2025-03-01T10:05:00Z") const {
    platform::ProcessRequest req;
    req.program = git_;
    req.args = {"-C", repo.string()};
    req.args.insert(req.args.end(), args.begin(), args.end());
    req.env = platform::environment_with({{"GIT_AUTHOR_DATE", date}, {"GIT_COMMITTER_DATE", date}});
    auto r = platform::run_process(req);
    EXPECT_TRUE(r.succeeded()) << "git failed: " << req.args[2];
    return r.output;
  }

  // A repository on branch "main" with the given identity (none: no user.email at all), its objects
  // named by SHA-1 or, with `object_format` "sha256", by SHA-256.
  std::filesystem::path init(const std::string& name, const std::optional<std::string>& email,
                             const std::string& object_format = "sha1") const {
    const auto repo = dir_ / name;
    std::filesystem::create_directories(repo);
    run(repo, {"init", "-q", "-b", "main", "--object-format=" + object_format});
    run(repo, {"config", "user.name", "Dev"});
    if (email) run(repo, {"config", "user.email", *email});
    return repo;
  }

  // Writes `file` and commits everything as `author`; gives the commit's full hash.
  std::string commit(const std::filesystem::path& repo, const std::string& file, const std::string& content,
                     const std::string& author, const std::string& date = "2025-03-01T10:05:00Z") const {
    dir_.write(std::filesystem::relative(repo / file, dir_.path()).string(), content);
    run(repo, {"add", "-A"}, date);
    run(repo, {"-c", "user.email=" + author, "commit", "-q", "-m", "change"}, date);
    auto sha = run(repo, {"rev-parse", "HEAD"});
    return sha.substr(0, sha.find('\n'));
  }

 private:
  TempDir dir_;
  ScopedEnv env_;  // after dir_, which it points into
  std::filesystem::path git_;
};

}  // namespace vigil::test
