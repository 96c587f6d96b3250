#pragma once
// A piece of a test run in a child process that this one traces, stopped at every system call: the
// only way to see the instants between the calls (where another process reads a file, sweeps a
// folder, or a kill lands), and to make a call fail as no real file can be made to (a signal that
// interrupts an open, a process out of descriptors or memory, a rename the disk fails).
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace vigil::test {

// How a traced child ended.
enum class TracedEnd { succeeded, failed, killed, untraceable };

// Runs `body` in a child stopped at the entry and the exit of every system call it makes; `at_stop`
// is called at each stop with the child's pid and the stop's number (0: before the body starts;
// odd: a call's entry, even: its exit, while no signal comes) and answers whether the child goes on;
// else it is killed there with SIGKILL. succeeded or failed as `body` answered.
inline TracedEnd run_traced(const std::function<bool()>& body,
                            const std::function<bool(pid_t child, int stop)>& at_stop) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(77);
    ::raise(SIGSTOP);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  for (int stop = 0;; ++stop) {
    if (::waitpid(child, &status, 0) != child) return TracedEnd::untraceable;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    // A call's stops are told from a signal's, which goes on to the child; the child never
    // outlives this process.
    if (stop == 0) ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    if (!at_stop(child, stop)) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return TracedEnd::killed;
    }
    const int signal = stop > 0 && WSTOPSIG(status) != (SIGTRAP | 0x80) ? WSTOPSIG(status) : 0;
    ::ptrace(PTRACE_SYSCALL, child, nullptr, signal);
  }
  if (!WIFEXITED(status)) return TracedEnd::failed;
  if (WEXITSTATUS(status) == 77) return TracedEnd::untraceable;
  return WEXITSTATUS(status) == 0 ? TracedEnd::succeeded : TracedEnd::failed;
}

// System calls that fail with `error` without being made: the first `times` of the calls of the kind
// `call` that concern `file`.
struct SyscallFault {
  enum class Call {
    open,    // an open of `file`
    stat,    // an fstat of a descriptor an open of `file` gave
    read,    // a read of such a descriptor
    rename,  // a rename of anything to the name `file`
  };
  Call call = Call::open;
  std::filesystem::path file;  // as the traced code names it
  int error = 0;
  int times = 1;
};

// What `body` answered in a child whose calls `fault` names fail, and how many failed that way.
struct FaultedAnswer {
  std::string answer;
  int injected = 0;
};

namespace traced_detail {

// The string at `address` in the child's memory (the first 4 KiB of it at most).
inline std::string string_at(pid_t child, std::uint64_t address) {
  std::string text;
  while (text.size() < 4096) {
    errno = 0;
    const long word = ::ptrace(PTRACE_PEEKDATA, child, address + text.size(), nullptr);
    if (errno != 0) break;
    const auto* bytes = reinterpret_cast<const char*>(&word);
    for (std::size_t i = 0; i < sizeof word; ++i) {
      if (bytes[i] == '\0') return text;
      text += bytes[i];
    }
  }
  return text;
}

// The name that the call stopped at (its entry) opens, when it is an open.
inline std::optional<std::string> opened_name(pid_t child, const __ptrace_syscall_info& info) {
  switch (info.entry.nr) {
    case SYS_open:
      return string_at(child, info.entry.args[0]);
    case SYS_openat:
    case SYS_openat2:
      return string_at(child, info.entry.args[1]);
    default:
      return std::nullopt;
  }
}

}  // namespace traced_detail

// None where faults can't be made here: a machine that does not let a process trace its child, or
// one that is not x86-64 (where the registers that carry a call's number and answer are known).
// `body`'s answer goes through a pipe, and must fit in one (64 KiB).
inline std::optional<FaultedAnswer> answer_with_fault(const SyscallFault& fault,
                                                      const std::function<std::string()>& body) {
#if defined(__x86_64__)
  using Call = SyscallFault::Call;
  int answer_pipe[2];
  if (::pipe(answer_pipe) != 0) return FaultedAnswer{"no pipe"};
  const std::string file = fault.file.string();
  std::set<std::uint64_t> descriptors;  // the open ones of `file`, in the child
  bool opening = false;                 // the call stopped at opens `file`
  bool failing = false;                 // the call stopped at is made to fail
  FaultedAnswer faulted;
  const auto concerns = [&](pid_t child, const __ptrace_syscall_info& info) {
    const auto& args = info.entry.args;
    const auto of_file = [&](std::uint64_t fd) { return descriptors.count(fd) != 0; };
    switch (info.entry.nr) {
      case SYS_open:
      case SYS_openat:
      case SYS_openat2:
        return fault.call == Call::open && opening;
      case SYS_fstat:
        return fault.call == Call::stat && of_file(args[0]);
      case SYS_newfstatat:
      case SYS_statx:
        return fault.call == Call::stat && of_file(args[0]) && (args[3] & AT_EMPTY_PATH) != 0;
      case SYS_read:
      case SYS_pread64:
        return fault.call == Call::read && of_file(args[0]);
      case SYS_rename:
        return fault.call == Call::rename && traced_detail::string_at(child, args[1]) == file;
      case SYS_renameat:
      case SYS_renameat2:
        return fault.call == Call::rename && traced_detail::string_at(child, args[3]) == file;
      default:
        return false;
    }
  };
  const auto end = run_traced(
      [&] {
        ::close(answer_pipe[0]);
        const std::string answer = body();
        return ::write(answer_pipe[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
      },
      [&](pid_t child, int) {
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0) return true;
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
          opening = traced_detail::opened_name(child, info) == file;
          if (info.entry.nr == SYS_close) descriptors.erase(info.entry.args[0]);
          failing = faulted.injected < fault.times && concerns(child, info);
          if (failing) {
            // A call whose number is -1 is not made; its answer is set at its exit.
            user_regs_struct regs{};
            ::ptrace(PTRACE_GETREGS, child, nullptr, &regs);
            regs.orig_rax = static_cast<unsigned long long>(-1);
            ::ptrace(PTRACE_SETREGS, child, nullptr, &regs);
            ++faulted.injected;
          }
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
          if (failing) {
            user_regs_struct regs{};
            ::ptrace(PTRACE_GETREGS, child, nullptr, &regs);
            regs.rax = static_cast<unsigned long long>(-static_cast<long long>(fault.error));
            ::ptrace(PTRACE_SETREGS, child, nullptr, &regs);
          } else if (opening && info.exit.rval >= 0) {
            descriptors.insert(static_cast<std::uint64_t>(info.exit.rval));
          }
          failing = opening = false;
        }
        return true;
      });
  ::close(answer_pipe[1]);
  char buffer[512];
  for (ssize_t n; (n = ::read(answer_pipe[0], buffer, sizeof buffer)) > 0;) faulted.answer.append(buffer, n);
  ::close(answer_pipe[0]);
  if (end == TracedEnd::untraceable) return std::nullopt;
  if (end != TracedEnd::succeeded) faulted.answer = "the child failed: " + faulted.answer;
  return faulted;
#else
  (void)fault;
  (void)body;
  return std::nullopt;
#endif
}

}  // namespace vigil::test
