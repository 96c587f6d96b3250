#include "platform/process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/unique_fd.hpp"

extern char** environ;

namespace vigil::platform {
namespace {

class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&fa_) == 0; }
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&fa_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_{};
  bool ok_ = false;
};

class SpawnAttr {
 public:
  SpawnAttr() { ok_ = posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttr() {
    if (ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// A child's argument and environment arrays, laid out before it starts: argv[0] is the program's
// path, and without `env` the child inherits this process's environment.
struct ChildArgs {
  std::vector<std::string> argv_text;
  std::vector<std::string> env_text;
  std::vector<char*> argv;
  std::vector<char*> envp;
  char** env = nullptr;

  ChildArgs(const std::filesystem::path& program, const std::vector<std::string>& args,
            const std::optional<std::vector<std::string>>& environment)
      : env_text(environment.value_or(std::vector<std::string>{})) {
    argv_text.reserve(args.size() + 1);
    argv_text.push_back(program.string());
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    argv = c_strings(argv_text);
    envp = c_strings(env_text);
    env = environment ? envp.data() : environ;
  }
  ChildArgs(const ChildArgs&) = delete;
  ChildArgs& operator=(const ChildArgs&) = delete;
  const char* path() const { return argv_text[0].c_str(); }
};

// Writing to a pipe whose reader has gone raises SIGPIPE, whose default ends the whole process.
// While a child's input is written the signal is blocked on this thread; one that our writes
// raised meanwhile is taken off the thread before the old mask comes back, so the write just
// fails with EPIPE.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeBlock() {
    if (!was_pending_) {
      const timespec no_wait{};
      while (::sigtimedwait(&pipe_, nullptr, &no_wait) == SIGPIPE) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool was_pending_ = false;
};

// The child starts with a clean signal state whatever Vigil ignores or blocks: SIGPIPE in
// particular must end it when we stop reading at the cap. `input_read` is the read end of the
// pipe that feeds its standard input, or -1 for the null device.
bool prepare(FileActions& fa, SpawnAttr& attr, int pipe_write, int input_read) {
  if (!fa.ok() || !attr.ok()) return false;
  if (input_read >= 0) {
    if (posix_spawn_file_actions_adddup2(fa.get(), input_read, 0) != 0) return false;
  } else if (posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0) != 0) {
    return false;
  }
  if (posix_spawn_file_actions_adddup2(fa.get(), pipe_write, 1) != 0) return false;
  if (posix_spawn_file_actions_addopen(fa.get(), 2, "/dev/null", O_WRONLY, 0) != 0) return false;
  // Descriptors Vigil holds (the store, sockets) are none of the helper's business.
  if (posix_spawn_file_actions_addclosefrom_np(fa.get(), 3) != 0) return false;

  sigset_t defaults;
  sigset_t mask;
  sigfillset(&defaults);
  sigemptyset(&mask);
  const short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  return posix_spawnattr_setflags(attr.get(), flags) == 0 && posix_spawnattr_setpgroup(attr.get(), 0) == 0 &&
         posix_spawnattr_setsigdefault(attr.get(), &defaults) == 0 &&
         posix_spawnattr_setsigmask(attr.get(), &mask) == 0;
}

// Starts `program` with argv[0] = its path; false when posix_spawn refuses.
bool spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
           const std::optional<std::vector<std::string>>& env, FileActions& actions, SpawnAttr& attr,
           pid_t& pid) {
  const ChildArgs child(program, args, env);
  return ::posix_spawn(&pid, child.path(), actions.get(), attr.get(), child.argv.data(), child.env) == 0;
}

// The signal the kernel sends a supervisor whose caller has gone (see spawn_ending_with_caller).
constexpr int kCallerGone = SIGTERM;

// The supervisor's answer to kCallerGone: its whole group, itself included, ends at once.
void end_own_group(int) {
  ::kill(0, SIGKILL);
}

// Writes `err` to the start report and leaves; for a child that could not become the program.
[[noreturn]] void report_start_failure(int report, int err) {
  while (::write(report, &err, sizeof err) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// The program itself, in the supervisor's group: a child that execs at once, with its standard
// descriptors in place, every signal back at its default and the rest of Vigil's descriptors
// closed by the exec. It also dies with the supervisor, should that be killed alone.
[[noreturn]] void exec_supervised(const ChildArgs& child_args, int output_write, int input_read, int report,
                                  pid_t supervisor) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != supervisor) ::_exit(127);
  // Above the standard descriptors, which the dup2 calls below replace.
  const int null_fd = ::fcntl(::open("/dev/null", O_RDWR), F_DUPFD, 3);
  if (null_fd < 0 || ::dup2(input_read >= 0 ? input_read : null_fd, 0) < 0 || ::dup2(output_write, 1) < 0 ||
      ::dup2(null_fd, 2) < 0 || ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    report_start_failure(report, errno);
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(child_args.path(), child_args.argv.data(), child_args.env);
  report_start_failure(report, errno);
}

// The supervisor: the leader of a new process group that holds the program and everything the
// program starts. The parent-death signal is not inherited by what the program forks, so it is
// the supervisor that carries it, and on it ends its whole group. It never execs (nothing of the
// program's own is loaded again) and holds none of Vigil's descriptors once the program runs;
// it ends as the program ended. Every call here is async-signal-safe: the caller may have threads.
[[noreturn]] void supervise(const ChildArgs& child_args, int output_write, int input_read, int report,
                            pid_t caller) {
  ::setpgid(0, 0);
  struct sigaction on_gone {};
  on_gone.sa_handler = &end_own_group;
  sigfillset(&on_gone.sa_mask);
  ::sigaction(kCallerGone, &on_gone, nullptr);
  ::prctl(PR_SET_PDEATHSIG, kCallerGone);
  if (::getppid() != caller) ::_exit(127);  // the caller is already gone

  const pid_t supervisor = ::getpid();
  const pid_t program = ::_Fork();
  if (program == 0) exec_supervised(child_args, output_write, input_read, report, supervisor);
  if (program < 0) report_start_failure(report, errno);
  // The pipes' ends and the start report stay with the program only, so that their readers see
  // the program's end of them, not the supervisor's.
  if (::syscall(SYS_close_range, 0U, ~0U, 0U) != 0) end_own_group(0);

  // Signals were blocked before the fork; now only the caller's end may interrupt the wait.
  sigset_t gone_only;
  sigfillset(&gone_only);
  sigdelset(&gone_only, kCallerGone);
  ::sigprocmask(SIG_SETMASK, &gone_only, nullptr);
  int status = 0;
  while (::waitpid(program, &status, 0) < 0) {
    if (errno != EINTR) end_own_group(0);
  }
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  // Ended by a signal: the supervisor's own end says so too (which signal, no one asks).
  ::kill(supervisor, SIGKILL);
  ::_exit(127);
}

// The start for a child that must die with the thread that started it, by fork instead of
// posix_spawn, which cannot set the parent-death signal. The forked child is the supervisor above
// and `pid` names it: waiting for it waits for the program, and killing its group kills the
// program's. In the forked processes only async-signal-safe calls run, with every argument
// prepared before the fork; an exec that fails sends its errno back through a pipe that the exec
// would have closed.
bool spawn_ending_with_caller(const std::filesystem::path& program, const std::vector<std::string>& args,
                              const std::optional<std::vector<std::string>>& env, int output_write,
                              int input_read, pid_t& pid) {
  const ChildArgs child_args(program, args, env);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  UniqueFd report_read(report[0]);
  UniqueFd report_write(report[1]);
  const pid_t parent = ::getpid();

  // No handler of Vigil's may run in the children before their signals are their own.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t child = ::fork();
  if (child == 0) supervise(child_args, output_write, input_read, report_write.get(), parent);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (child < 0) return false;
  report_write.reset();

  int err = 0;
  ssize_t got = 0;
  while ((got = ::read(report_read.get(), &err, sizeof err)) < 0 && errno == EINTR) {
  }
  if (got > 0) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
  }
  pid = child;
  return true;
}

void record_status(ProcessResult& r, int status) {
  if (WIFEXITED(status)) {
    r.end = ProcessEnd::exited;
    r.exit_code = WEXITSTATUS(status);
  } else {
    r.end = ProcessEnd::signalled;
  }
}

void kill_and_reap(pid_t pid, bool reaped) {
  ::kill(-pid, SIGKILL);
  if (reaped) return;
  // The child may have moved to a group of its own choosing; the blocking reap below must not
  // wait on a child the group kill missed.
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Waits until `fd` is ready for `events` or the deadline passes: 1 ready, 0 deadline, -1 failed.
int wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return 0;
    const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<decltype(wait_ms)>(wait_ms, 60'000)));
    if (ready > 0) return 1;
    if (ready < 0 && errno != EINTR) return -1;
  }
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ProcessResult run_process(const ProcessRequest& request) {
  ProcessResult result;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return result;
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);

  UniqueFd input_read;
  UniqueFd input_write;
  std::optional<SigpipeBlock> sigpipe;
  if (request.input) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return result;
    input_read.reset(fds[0]);
    input_write.reset(fds[1]);
    // Never blocks: the child may stop reading at any point, and the deadline must still hold.
    if (::fcntl(input_write.get(), F_SETFL, O_NONBLOCK) != 0) return result;
    sigpipe.emplace();
  }

  FileActions actions;
  SpawnAttr attr;
  if (!prepare(actions, attr, write_end.get(), input_read.get())) return result;

  const auto deadline = std::chrono::steady_clock::now() + request.timeout;
  pid_t pid = 0;
  const bool started = request.end_with_caller
                           ? spawn_ending_with_caller(request.program, request.args, request.env,
                                                      write_end.get(), input_read.get(), pid)
                           : spawn(request.program, request.args, request.env, actions, attr, pid);
  write_end.reset();
  input_read.reset();
  if (!started) return result;

  std::string_view to_feed = request.input ? std::string_view(*request.input) : std::string_view();
  if (to_feed.empty()) input_write.reset();  // the child sees the end of its input at once

  // A pidfd lets one poll wait for output and for the exit together; without one (old kernels)
  // the exit is looked at every few milliseconds.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  bool eof = false;
  bool reaped = false;
  std::string& out = result.output;
  char buf[64 * 1024];
  auto end_output = [&] {
    eof = true;
    result.output_ended = true;
    read_end.reset();
  };

  for (;;) {
    if (!reaped) {
      int status = 0;
      const pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) {
        reaped = true;
        record_status(result, status);
      } else if (w < 0 && errno != EINTR) {
        reaped = true;  // reaped elsewhere (SIGCHLD ignored): its status is unknown
        result.end = ProcessEnd::signalled;
      }
    }
    if (eof && reaped) return result;

    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();

    pollfd pfds[3];
    nfds_t n = 0;
    int output_at = -1;
    int input_at = -1;
    if (!eof) {
      output_at = static_cast<int>(n);
      pfds[n++] = pollfd{read_end.get(), POLLIN, 0};
    }
    if (input_write.valid()) {
      input_at = static_cast<int>(n);
      pfds[n++] = pollfd{input_write.get(), POLLOUT, 0};
    }
    if (!reaped) {
      if (pidfd.valid()) {
        pfds[n++] = pollfd{pidfd.get(), POLLIN, 0};
      } else {
        wait_ms = std::min<decltype(wait_ms)>(wait_ms, 5);
      }
    }
    const int ready = ::poll(pfds, n, static_cast<int>(wait_ms));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (input_at >= 0 && pfds[input_at].revents != 0) {
      const ssize_t put =
          ::write(input_write.get(), to_feed.data(), std::min<std::size_t>(to_feed.size(), sizeof buf));
      if (put > 0) {
        to_feed.remove_prefix(static_cast<std::size_t>(put));
        if (to_feed.empty()) input_write.reset();
      } else if (put < 0 && errno != EINTR && errno != EAGAIN) {
        input_write.reset();  // EPIPE: the child closed its input or ended without reading it all
      }
    }
    if (output_at >= 0 && pfds[output_at].revents != 0) {
      // One byte past the cap tells a full answer from a cut one.
      const std::size_t room = request.output_cap - out.size();
      const ssize_t got = ::read(read_end.get(), buf, std::min(sizeof buf, room + 1));
      if (got > 0) {
        const auto take = std::min(static_cast<std::size_t>(got), room);
        out.append(buf, take);
        if (static_cast<std::size_t>(got) > room) {
          result.truncated = true;
          end_output();
        }
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        end_output();
      }
    }
  }

  kill_and_reap(pid, reaped);
  result.end = ProcessEnd::deadline;
  result.exit_code = -1;
  return result;
}

std::optional<LineChild> LineChild::start(const LineChildRequest& request) {
  int in_fds[2];
  if (::pipe2(in_fds, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd in_read(in_fds[0]);
  UniqueFd in_write(in_fds[1]);
  int out_fds[2];
  if (::pipe2(out_fds, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd out_read(out_fds[0]);
  UniqueFd out_write(out_fds[1]);

  FileActions actions;
  SpawnAttr attr;
  if (!prepare(actions, attr, out_write.get(), in_read.get())) return std::nullopt;
  pid_t pid = 0;
  if (!spawn(request.program, request.args, request.env, actions, attr, pid)) return std::nullopt;
  in_read.reset();
  out_write.reset();
  // Vigil's ends never block: every wait is a poll with a deadline.
  ::fcntl(in_write.get(), F_SETFL, ::fcntl(in_write.get(), F_GETFL) | O_NONBLOCK);
  ::fcntl(out_read.get(), F_SETFL, ::fcntl(out_read.get(), F_GETFL) | O_NONBLOCK);
  return LineChild(pid, in_write.release(), out_read.release(), request.line_cap);
}

LineChild::LineChild(int pid, int input, int output, std::size_t line_cap)
    : pid_(pid), input_(input), output_(output), line_cap_(line_cap) {}

LineChild::LineChild(LineChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      input_(std::exchange(other.input_, -1)),
      output_(std::exchange(other.output_, -1)),
      line_cap_(other.line_cap_),
      buffer_(std::move(other.buffer_)),
      scanned_(std::exchange(other.scanned_, 0)),
      output_ended_(other.output_ended_),
      output_broken_(other.output_broken_) {}

LineChild& LineChild::operator=(LineChild&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    input_ = std::exchange(other.input_, -1);
    output_ = std::exchange(other.output_, -1);
    line_cap_ = other.line_cap_;
    buffer_ = std::move(other.buffer_);
    scanned_ = std::exchange(other.scanned_, 0);
    output_ended_ = other.output_ended_;
    output_broken_ = other.output_broken_;
  }
  return *this;
}

LineChild::~LineChild() {
  stop();
}

bool LineChild::write(std::string_view text, Deadline deadline) {
  if (input_ < 0) return false;
  const SigpipeBlock sigpipe;
  while (!text.empty()) {
    const ssize_t n = ::write(input_, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (wait_ready(input_, POLLOUT, deadline) != 1) return false;
      continue;
    }
    return false;
  }
  return true;
}

LineRead LineChild::read_line(std::string& line, Deadline deadline) {
  for (;;) {
    const auto feed = buffer_.find('\n', scanned_);
    if (feed != std::string::npos) {
      const std::size_t end = feed > 0 && buffer_[feed - 1] == '\r' ? feed - 1 : feed;
      line.assign(buffer_, 0, end);
      buffer_.erase(0, feed + 1);
      scanned_ = 0;
      return LineRead::line;
    }
    scanned_ = buffer_.size();
    if (output_broken_) return LineRead::failed;
    if (output_ended_) {
      if (buffer_.empty()) return LineRead::end_of_output;
      line = std::move(buffer_);
      buffer_.clear();
      scanned_ = 0;
      return LineRead::line;
    }
    if (buffer_.size() > line_cap_) {
      output_broken_ = true;
      close_fd(output_);
      buffer_.clear();
      scanned_ = 0;
      return LineRead::too_long;
    }
    char chunk[8192];
    const ssize_t got = ::read(output_, chunk, sizeof chunk);
    if (got > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0) {
      output_ended_ = true;
      close_fd(output_);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      const int ready = wait_ready(output_, POLLIN, deadline);
      if (ready == 1) continue;
      if (ready == 0) return LineRead::deadline;
    }
    output_broken_ = true;
    close_fd(output_);
    return LineRead::failed;
  }
}

void LineChild::close_input() {
  close_fd(input_);
}

void LineChild::stop() {
  close_fd(input_);
  close_fd(output_);
  if (pid_ > 0) {
    kill_and_reap(pid_, false);
    pid_ = -1;
  }
}

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& overrides,
                                          std::span<const std::string_view> removed) {
  std::vector<std::string> out;
  std::vector<bool> used(overrides.size(), false);
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry(*e);
    const auto eq = entry.find('=');
    const std::string_view name = std::string_view(entry).substr(0, eq);
    if (std::find(removed.begin(), removed.end(), name) != removed.end()) continue;
    bool replaced = false;
    for (std::size_t i = 0; i < overrides.size(); ++i) {
      if (overrides[i].first == name) {
        if (!used[i]) out.push_back(overrides[i].first + "=" + overrides[i].second);
        used[i] = true;
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(std::move(entry));
  }
  for (std::size_t i = 0; i < overrides.size(); ++i) {
    if (!used[i]) out.push_back(overrides[i].first + "=" + overrides[i].second);
  }
  return out;
}

}  // namespace vigil::platform
