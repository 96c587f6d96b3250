#pragma once
// Runs a piece of a test as a user who is not root: in a forked child that has become `user`
// (uid and gid, no supplementary groups), whose answer comes back through a pipe. Becoming
// another user needs root; callers skip without it.
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace vigil::test {

// What `body` answered in the child, or "could not become the user" / "the child failed" when it
// could not run or did not end as it should. With a `bound`, a child that has not answered when it
// passes is killed, and the answer is "no answer within <bound> s": for a body that may hang.
inline std::string answer_as_user(uid_t user, const std::function<std::string()>& body,
                                  std::optional<std::chrono::seconds> bound = std::nullopt) {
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
  const auto until = std::chrono::steady_clock::now() + bound.value_or(std::chrono::seconds(0));
  std::string answer;
  char buffer[512];
  for (;;) {
    if (bound) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd ready{answer_pipe[0], POLLIN, 0};
      const int polled = left.count() <= 0 ? 0 : ::poll(&ready, 1, static_cast<int>(left.count()));
      if (polled < 0 && errno == EINTR) continue;
      if (polled == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(answer_pipe[0]);
        return "no answer within " + std::to_string(bound->count()) + " s";
      }
    }
    const ssize_t n = ::read(answer_pipe[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(answer_pipe[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the child failed";
  return answer;
}

}  // namespace vigil::test
