#pragma once
// Runs a piece of a test as a user who is not root: in a forked child that has become `user`
// (uid and gid, no supplementary groups), whose answer comes back through a pipe. Becoming
// another user needs root; callers skip without it.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace vigil::test {

// What `body` answered in the child, or "could not become the user" / "the child failed" when it
// could not run or did not end as it should.
inline std::string answer_as_user(uid_t user, const std::function<std::string()>& body) {
  int answer_pipe[2];
  if (::pipe(answer_pipe) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == -1) return "no child";
  if (child == 0) {
    ::close(answer_pipe[0]);
    std::string answer = "could not become the user";
    if (::setgroups(0, nullptr) == 0 && ::setresgid(user, user, user) == 0 &&
        ::setresuid(user, user, user) == 0)
      answer = body();
    const bool written =
        ::write(answer_pipe[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(answer_pipe[1]);
  std::string answer;
  char buffer[512];
  for (ssize_t n; (n = ::read(answer_pipe[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
  ::close(answer_pipe[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the child failed";
  return answer;
}

}  // namespace vigil::test
