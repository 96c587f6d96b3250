/*
 * Tests for LineChild. Each test starts a /bin/sh script, writes to its input, reads its output
 * line by line against absolute deadlines and stops it. Each test that starts a child, and the
 * start-failure test, ends by checking that no child process is left behind.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

#include "platform/process.hpp"
#include "support/child_checks.hpp"

namespace vigil::platform {
namespace {

using namespace std::chrono_literals;
using test::expect_no_child_left;
using test::process_ends;

LineChildRequest sh(std::string script) {
  return LineChildRequest{.program = "/bin/sh", .args = {"-c", std::move(script)}};
}

// Turns a relative wait into the absolute steady-clock deadline that write and read_line take.
LineChild::Deadline in(std::chrono::milliseconds d) {
  return std::chrono::steady_clock::now() + d;
}

TEST(LineChild, TalksLineByLineAndEndsWhenTheChildClosesItsOutput) {
  // The script echoes each input line until its input ends, then prints "cr" followed by a
  // carriage return and line feed, and then "last" with no line feed.
  auto child = LineChild::start(sh("while read l; do echo \"got $l\"; done; printf 'cr\\r\\nlast'"));
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->write("a\nb b\n", in(5s)));
  std::string line;
  ASSERT_EQ(child->read_line(line, in(5s)), LineRead::line);
  EXPECT_EQ(line, "got a");
  ASSERT_EQ(child->read_line(line, in(5s)), LineRead::line);
  EXPECT_EQ(line, "got b b");
  // Closing the input gives the shell's read an end of input, which ends the loop and lets the
  // final printf run.
  child->close_input();
  ASSERT_EQ(child->read_line(line, in(5s)), LineRead::line);
  // The carriage return before the line feed is removed along with it.
  EXPECT_EQ(line, "cr");
  ASSERT_EQ(child->read_line(line, in(5s)), LineRead::line);
  EXPECT_EQ(line, "last");  // a last line without a line feed
  EXPECT_EQ(child->read_line(line, in(5s)), LineRead::end_of_output);
  EXPECT_FALSE(child->write("late\n", in(5s)));  // the input was closed
  child->stop();
  expect_no_child_left();
}

TEST(LineChild, StoppingASilentChildAtTheDeadlineKillsItsWholeGroup) {
  // The shell prints the background sleep's pid as its first line, then stays silent in a
  // foreground sleep.
  auto child = LineChild::start(sh("sleep 30 & echo $!; sleep 30"));
  ASSERT_TRUE(child);
  std::string helper;
  ASSERT_EQ(child->read_line(helper, in(5s)), LineRead::line);
  std::string line;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(child->read_line(line, in(200ms)), LineRead::deadline);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  child->stop();
  // The helper is a separate process in the child's group, so its end shows that stop reached the
  // whole group and not only the shell.
  EXPECT_TRUE(process_ends(helper)) << helper;
  expect_no_child_left();
}

TEST(LineChild, DroppingTheHandleStopsTheChild) {
  std::string helper;
  {
    auto child = LineChild::start(sh("sleep 30 & echo $!; sleep 30"));
    ASSERT_TRUE(child);
    ASSERT_EQ(child->read_line(helper, in(5s)), LineRead::line);
    // At the end of the block, moved is destroyed and stops the child, and child, being moved
    // from, must do nothing.
    auto moved = std::move(*child);  // the moved-from handle owns nothing any more
  }
  EXPECT_TRUE(process_ends(helper)) << helper;
  expect_no_child_left();
}

TEST(LineChild, WritingToAChildThatClosedItsInputFailsWithoutSigpipe) {
  // The child closes its own input, so the write finds no reader and must fail without raising
  // SIGPIPE.
  auto child = LineChild::start(sh("exec 0<&-; echo closed; sleep 30"));
  ASSERT_TRUE(child);
  std::string line;
  ASSERT_EQ(child->read_line(line, in(5s)), LineRead::line);
  EXPECT_FALSE(child->write("anyone there?\n", in(5s)));  // this process is still alive to see it
  sigset_t pending;
  sigemptyset(&pending);
  ASSERT_EQ(sigpending(&pending), 0);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);  // nothing left to strike later
  child->stop();
  expect_no_child_left();
}

TEST(LineChild, ALineOutgrowingTheCapEndsTheReading) {
  // tr removes every line feed, so the line never ends and passes the 1000-byte cap.
  auto request = sh("yes | tr -d '\\n'");
  request.line_cap = 1000;
  auto child = LineChild::start(request);
  ASSERT_TRUE(child);
  std::string line;
  EXPECT_EQ(child->read_line(line, in(5s)), LineRead::too_long);
  // After too_long, reading does not resume.
  EXPECT_EQ(child->read_line(line, in(5s)), LineRead::failed);
  child->stop();
  expect_no_child_left();
}

TEST(LineChild, AProgramThatCannotStartGivesNone) {
  EXPECT_FALSE(LineChild::start({.program = "/nonexistent/vigil-no-such-program"}));
  expect_no_child_left();
}

}  // namespace
}  // namespace vigil::platform
