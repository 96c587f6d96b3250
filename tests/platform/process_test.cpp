#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sstream>
#include <string>

#include "support/child_checks.hpp"
#include "support/temp_dir.hpp"

namespace vigil::platform {
namespace {

using namespace std::chrono_literals;
using test::expect_no_child_left;
using test::process_ends;

ProcessRequest sh(std::string script) {
  return ProcessRequest{.program = "/bin/sh", .args = {"-c", std::move(script)}};
}

TEST(Process, ArgumentsReachTheProgramVerbatimWithoutAShell) {
  auto r = run_process({.program = "/usr/bin/printf", .args = {"%s|", "a b", "$HOME", "; echo x", "*"}});
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.output, "a b|$HOME|; echo x|*|");
  expect_no_child_left();
}

TEST(Process, ReportsExitCodeSignalAndStartFailure) {
  auto failed = run_process(sh("echo partial; exit 3"));
  EXPECT_EQ(failed.end, ProcessEnd::exited);
  EXPECT_EQ(failed.exit_code, 3);
  EXPECT_EQ(failed.output, "partial\n");
  EXPECT_FALSE(failed.succeeded());

  auto killed = run_process(sh("kill -TERM $$"));
  EXPECT_EQ(killed.end, ProcessEnd::signalled);
  EXPECT_FALSE(killed.succeeded());

  auto missing = run_process({.program = "/nonexistent/vigil-no-such-program"});
  EXPECT_EQ(missing.end, ProcessEnd::start_failed);
  EXPECT_FALSE(missing.succeeded());
  expect_no_child_left();
}

TEST(Process, StdinAndStderrAreTheNullDevice) {
  // cat would wait forever on an inherited terminal; here it sees end of input at once.
  auto r = run_process(sh("cat; echo to-stderr >&2; echo done"));
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.output, "done\n");
}

TEST(Process, DeadlineKillsTheChildAndTheHelpersItStarted) {
  auto req = sh("sleep 30 & echo $!; sleep 30");
  req.timeout = 1s;
  const auto start = std::chrono::steady_clock::now();
  auto r = run_process(req);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(r.end, ProcessEnd::deadline);
  EXPECT_FALSE(r.succeeded());
  const std::string helper = r.output.substr(0, r.output.find('\n'));
  ASSERT_FALSE(helper.empty());
  EXPECT_TRUE(process_ends(helper)) << helper;
  expect_no_child_left();
}

TEST(Process, AHelperHoldingTheOutputOpenAfterTheChildExitedIsKilledAtTheDeadline) {
  auto req = sh("sleep 30 & echo started");
  req.timeout = 1s;
  auto r = run_process(req);
  EXPECT_EQ(r.end, ProcessEnd::deadline);
  EXPECT_EQ(r.output, "started\n");
  expect_no_child_left();
}

// The group kill alone would miss a child that moved to another process group, and the reap
// that follows would then wait for it forever.
TEST(Process, DeadlineKillsAChildThatLeftItsProcessGroup) {
  ProcessRequest req{
      .program = "/usr/bin/perl",
      .args = {"-e", "$| = 1; setpgrp(0, getpgrp(getppid())) or die; print \"moved\\n\"; sleep 30"},
      .timeout = 1s};
  const auto start = std::chrono::steady_clock::now();
  auto r = run_process(req);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(r.end, ProcessEnd::deadline);
  EXPECT_EQ(r.output, "moved\n");
  expect_no_child_left();
}

TEST(Process, OutputIsCutAtTheCapAndTheCutIsReported) {
  ProcessRequest exact{.program = "/usr/bin/head", .args = {"-c", "1000", "/dev/zero"}, .output_cap = 1000};
  auto full = run_process(exact);
  EXPECT_TRUE(full.succeeded());
  EXPECT_FALSE(full.truncated);
  EXPECT_EQ(full.output.size(), 1000u);

  ProcessRequest endless{.program = "/usr/bin/yes", .args = {"line"}, .output_cap = 1000};
  auto cut = run_process(endless);
  EXPECT_TRUE(cut.truncated);
  EXPECT_FALSE(cut.succeeded());
  EXPECT_EQ(cut.output.size(), 1000u);
  EXPECT_EQ(cut.end, ProcessEnd::signalled);  // SIGPIPE ends the child, never this process
  expect_no_child_left();
}

// Feeding and reading at once: cat echoes a megabyte back, far more than either pipe holds.
TEST(Process, InputIsFedWhileTheOutputIsReadAndThenClosed) {
  std::string input(1024 * 1024, 'x');
  for (std::size_t i = 0; i < input.size(); i += 4096) input[i] = static_cast<char>('a' + i / 4096 % 26);
  auto req = sh("cat; echo end");
  req.input = input;
  auto r = run_process(req);
  EXPECT_TRUE(r.succeeded());
  EXPECT_TRUE(r.output_ended);
  EXPECT_EQ(r.output, input + "end\n");

  auto empty = sh("cat; echo nothing-to-read");
  empty.input = "";
  EXPECT_EQ(run_process(empty).output, "nothing-to-read\n");
  expect_no_child_left();
}

bool sigpipe_blocked_or_pending() {
  sigset_t mask;
  sigset_t pending;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  ::sigpending(&pending);
  return sigismember(&mask, SIGPIPE) == 1 || sigismember(&pending, SIGPIPE) == 1;
}

TEST(Process, AChildThatEndsWithoutReadingItsInputNeverRaisesSigpipeHere) {
  struct Case {
    const char* script;
    std::string output;
  };
  const Case cases[] = {
      {"echo early", "early\n"},                           // exits before reading anything
      {"head -c 3; echo", "xxx\n"},                        // reads a little, then exits
      {"exec 0<&-; echo closed-input", "closed-input\n"},  // closes its input and goes on
  };
  for (const Case& c : cases) {
    auto req = sh(c.script);
    req.input = std::string(1024 * 1024, 'x');
    auto r = run_process(req);  // a SIGPIPE here would end the whole test program
    EXPECT_EQ(r.end, ProcessEnd::exited) << c.script;
    EXPECT_EQ(r.output, c.output) << c.script;
    EXPECT_FALSE(sigpipe_blocked_or_pending()) << c.script;
  }
  expect_no_child_left();
}

TEST(Process, AtTheDeadlineOutputEndedTellsAFinishedAnswerFromAnUnfinishedOne) {
  auto finished = sh("echo done; exec >/dev/null; sleep 30");
  finished.timeout = 300ms;
  auto f = run_process(finished);
  EXPECT_EQ(f.end, ProcessEnd::deadline);
  EXPECT_TRUE(f.output_ended);
  EXPECT_EQ(f.output, "done\n");

  // Never reads its input, so the feeding cannot finish either; the group still goes.
  auto hanging = sh("sleep 30 & echo $!; sleep 30");
  hanging.timeout = 300ms;
  hanging.input = std::string(1024 * 1024, 'x');
  auto h = run_process(hanging);
  EXPECT_EQ(h.end, ProcessEnd::deadline);
  EXPECT_FALSE(h.output_ended);
  const std::string helper = h.output.substr(0, h.output.find('\n'));
  ASSERT_FALSE(helper.empty());
  EXPECT_TRUE(process_ends(helper)) << helper;
  expect_no_child_left();
}

// Started by fork and exec instead of posix_spawn, a child tied to its caller sees the same world:
// its arguments, input, output, null standard error, fixed environment, a group other than the
// caller's and default signals (SIGPIPE ignored here is not ignored there), and a missing program
// is a failed start.
TEST(Process, AChildTiedToItsCallerStartsAsAnyOther) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old {};
  ::sigaction(SIGPIPE, &ignore, &old);
  const ProcessRequest req{
      .program = "/bin/sh",
      .args = {"-c",
               "read x; echo \"$x $1 $ONLY\"; echo err >&2; set -- $(cut -d' ' -f5 /proc/$$/stat) $2; "
               "[ \"$1\" != \"$2\" ] && echo own-group; grep SigIgn /proc/$$/status; exit 4",
               "sh", "arg", std::to_string(::getpgrp())},
      .env = std::vector<std::string>{"ONLY=1", "PATH=/usr/bin:/bin"},
      .input = std::string("line\n"),
      .end_with_caller = true};
  const auto r = run_process(req);
  ::sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(r.end, ProcessEnd::exited);
  EXPECT_EQ(r.exit_code, 4);
  const std::string head = "line arg 1\nown-group\nSigIgn:\t";
  ASSERT_TRUE(r.output.starts_with(head)) << r.output;
  const auto ignored = std::stoull(r.output.substr(head.size()), nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << r.output;

  auto missing = run_process({.program = "/nonexistent/vigil-no-such-program", .end_with_caller = true});
  EXPECT_EQ(missing.end, ProcessEnd::start_failed);
  expect_no_child_left();
}

// The caller killed while its child runs: the child and what the child started go with it,
// though nobody is left to kill their group. The caller is a forked copy of this test program;
// the child names itself and its own child in a file.
TEST(Process, AChildTiedToItsCallerEndsWhenTheCallerIsKilled) {
  const test::TempDir dir;
  const auto pid_file = dir / "pid";
  const pid_t caller = ::fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    auto req = sh("sleep 61 & echo $$ $! > '" + pid_file.string() + ".tmp' && mv '" + pid_file.string() +
                  ".tmp' '" + pid_file.string() + "' && exec sleep 60");
    req.timeout = 60s;
    req.end_with_caller = true;
    (void)run_process(req);
    ::_exit(0);
  }
  const std::string child = test::wait_for_file(pid_file, 30s);
  ::kill(caller, SIGKILL);
  int status = 0;
  ::waitpid(caller, &status, 0);
  ASSERT_FALSE(child.empty()) << "the child did not start";
  std::string shell;
  std::string helper;
  std::istringstream(child) >> shell >> helper;
  EXPECT_TRUE(process_ends(shell));
  EXPECT_TRUE(process_ends(helper));
}

TEST(Process, FixedEnvironmentReplacesTheCallersAndOverridesKeepTheRest) {
  auto r = run_process({.program = "/usr/bin/env", .env = std::vector<std::string>{"ONLY=1"}});
  EXPECT_EQ(r.output, "ONLY=1\n");

  ::setenv("VIGIL_PROCESS_TEST", "old", 1);
  const auto env = environment_with({{"VIGIL_PROCESS_TEST", "new"}, {"VIGIL_PROCESS_ADDED", "x"}});
  ::unsetenv("VIGIL_PROCESS_TEST");
  EXPECT_EQ(std::count(env.begin(), env.end(), "VIGIL_PROCESS_TEST=new"), 1);
  EXPECT_EQ(std::count(env.begin(), env.end(), "VIGIL_PROCESS_TEST=old"), 0);
  EXPECT_EQ(env.back(), "VIGIL_PROCESS_ADDED=x");
  EXPECT_TRUE(
      std::any_of(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("PATH="); }));

  ::setenv("VIGIL_PROCESS_GONE", "x", 1);
  constexpr std::string_view removed[] = {"VIGIL_PROCESS_GONE", "VIGIL_PROCESS_ADDED"};
  const auto without = environment_with({{"VIGIL_PROCESS_ADDED", "y"}}, removed);
  ::unsetenv("VIGIL_PROCESS_GONE");
  EXPECT_EQ(std::count(without.begin(), without.end(), "VIGIL_PROCESS_GONE=x"), 0);
  EXPECT_EQ(without.back(), "VIGIL_PROCESS_ADDED=y") << "an override is set even when its name is removed";
}

}  // namespace
}  // namespace vigil::platform
