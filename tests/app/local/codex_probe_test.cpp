/*
 * Tests for the probe that starts a local codex app server, sends it three request lines and reads
 * back its rate limits. A FakeCodex shell script stands in for the server. It logs its arguments,
 * its PATH and what it read, records the pids of helpers it starts in background, and prints
 * whatever answer lines each test scripts. Each probe test then checks four things: the reading it
 * got, how many start forms were tried, that the probe returned well before the fake's long
 * sleeps, and that no child or recorded helper is still alive.
 */
#include "app/local/codex_probe.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "fake_codex.hpp"
#include "support/child_checks.hpp"
#include "support/temp_dir.hpp"

namespace vigil::app::local {
namespace {

using namespace std::chrono_literals;
using test::expect_no_child_left;
using test::FakeCodex;
using test::TempDir;

// A fixed clock in milliseconds, passed to each probe and expected back unchanged as the reading's
// as_of.
constexpr std::int64_t kNow = 1'700'000'000'000;
const std::string kSystemPath = "/usr/bin:/bin";

// The answer a real app server gives, with the members under both of their names.
constexpr std::string_view kAnswer =
    R"({"id":2,"result":{"rateLimits":{"primary":{"usedPercent":null,"used_percent":40,)"
    R"("windowDurationMins":300,"resetsAt":1700003600},"secondary":{"usedPercent":12.5,"window_minutes":10080,)"
    R"("resets_at":1700600000000},"planType":null,"plan_type":"pro"}}})";

// Builds one shell line that prints its argument and a line feed; the argument sits in single
// quotes, so it must not contain a single quote itself.
std::string echo(std::string_view line) {
  return "printf '%s\\n' '" + std::string(line) + "'\n";
}

// The child's PATH is pinned to the system folders; the long default wait means only the hang test
// ever reaches a deadline.
CodexProbeOptions options(std::chrono::milliseconds wait = 20s) {
  return {.path_variable = kSystemPath, .answer_wait = wait};
}

// Advances one character past each match, so overlapping matches are counted too.
int count_of(const std::string& text, std::string_view part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Every process the fake wrote down has ended (a killed helper ends asynchronously).
void expect_all_ended(const std::string& pids) {
  // The pids come whitespace-separated from the fake's PIDS file; requiring at least one keeps the
  // check from passing when nothing was written.
  std::istringstream in(pids);
  std::string pid;
  int seen = 0;
  while (in >> pid) {
    ++seen;
    EXPECT_TRUE(test::process_ends(pid)) << "process " << pid << " is still running";
  }
  EXPECT_GT(seen, 0);
}

TEST(CodexProbe, WritesExactlyTheThreeRequestLines) {
  const auto lines = codex_probe_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"harborlume-vigil",)"
                      R"("title":"Harborlume Vigil","version":"0.4.3"}}})"
                      "\n");
  EXPECT_EQ(lines[1], "{\"method\":\"initialized\"}\n");
  EXPECT_EQ(lines[2], "{\"id\":2,\"method\":\"account/rateLimits/read\"}\n");
  EXPECT_EQ(lines[0].size(), 128u);  // 127 characters and the line feed
  EXPECT_EQ(lines[1].size(), 25u);
  EXPECT_EQ(lines[2].size(), 44u);
}

TEST(CodexProbe, FindsAnExecutableCodexInAbsolutePathFoldersOnly) {
  TempDir dir;
  // Each fake program is a bare shebang script; only the mode decides whether the search accepts
  // it.
  const auto make = [&](const std::string& rel, mode_t mode) {
    const auto p = dir.write(rel, "#!/bin/sh\n");
    ::chmod(p.c_str(), mode);
    return p;
  };
  make("plain/codex", 0644);  // not executable
  std::filesystem::create_directories(dir / "folder/codex");
  const auto first = make("first/codex", 0755);
  const auto second = make("second/codex", 0755);
  std::filesystem::create_directories(dir / "link");
  std::filesystem::create_symlink(first, dir / "link/codex");

  const std::string d = dir.path().string();
  // plain is not executable and folder holds a directory named codex, so both are skipped; second
  // wins because it comes before first.
  EXPECT_EQ(find_codex_executable(d + "/plain:" + d + "/folder:" + d + "/second:" + d + "/first"), second);
  // The symlink's own path is returned, not the path of its target.
  EXPECT_EQ(find_codex_executable(d + "/link:" + d + "/second"), dir / "link/codex");  // links followed
  EXPECT_EQ(find_codex_executable(std::nullopt), std::nullopt);
  EXPECT_EQ(find_codex_executable(""), std::nullopt);

  // The current folder (an empty entry or ".") and relative entries are never searched.
  const auto cwd = std::filesystem::current_path();
  // Inside first, each relative entry would name a real executable, so a match here would show the
  // search used relative entries.
  std::filesystem::current_path(dir / "first");
  EXPECT_EQ(find_codex_executable(":.:first:../first"), std::nullopt);
  std::filesystem::current_path(cwd);
}

TEST(CodexProbe, TheChildsPathStartsWithTheProgramsFolderAndKeepsOnlyAbsoluteEntries) {
  // The empty entry and "rel" are dropped, the program's folder goes first and /usr/local/bin is
  // appended, also when there is no PATH.
  EXPECT_EQ(codex_child_path("/opt/codex/bin/codex", "/usr/bin::rel:/bin"),
            "/opt/codex/bin:/usr/bin:/bin:/usr/local/bin");
  EXPECT_EQ(codex_child_path("/opt/codex/bin/codex", std::nullopt), "/opt/codex/bin:/usr/local/bin");
}

TEST(CodexProbe, NormalisesAWindowFromEitherSetOfNames) {
  const Json limits = Json::parse(
      R"({"primary":{"usedPercent":null,"used_percent":40,"windowDurationMins":300,"window_minutes":60,)"
      R"("resets_at":5},"secondary":"not a window","other":{}})");
  // When both names hold a value the camelCase one wins (300 over 60); a null usedPercent falls
  // back to used_percent 40.
  EXPECT_EQ(normalize_rate_window(limits, "primary").dump(),
            R"({"used_percent":40,"window_minutes":300,"resets_at":5})");
  EXPECT_EQ(normalize_rate_window(limits, "other").dump(),
            R"({"used_percent":null,"window_minutes":null,"resets_at":null})");
  EXPECT_TRUE(normalize_rate_window(limits, "secondary").is_null());
  EXPECT_TRUE(normalize_rate_window(limits, "missing").is_null());
  EXPECT_TRUE(normalize_rate_window(Json::array(), "primary").is_null());
}

TEST(CodexProbe, ReadsTheAnswerToRequestTwoPastEverythingElseAndEndsTheServer) {
  // Before the real answer come an answer to id 1, a notification, a non-JSON line, and answers
  // whose id is the string "2" or the float 2.0. Their 99 and 98 must not show up in the reading,
  // so only an integer id 2 counts.
  FakeCodex codex(std::string("read_requests\n") + echo(R"({"id":1,"result":{"userAgent":"codex"}})") +
                  echo(R"({"method":"account/updated","params":{}})") + echo("not json at all") +
                  echo(R"({"id":"2","result":{"rateLimits":{"primary":{"usedPercent":99}}}})") +
                  echo(R"({"id":2.0,"result":{"rateLimits":{"primary":{"usedPercent":98}}}})") +
                  echo(kAnswer) + "sleep 30 & echo $! >> \"$PIDS\"\nsleep 30\n");
  ASSERT_EQ(find_codex_executable(codex.folder().string() + ":" + kSystemPath), codex.executable());

  const auto start = std::chrono::steady_clock::now();
  const auto reading = probe_codex_limits(kNow, codex.executable(), options());
  // The fake sleeps 30 s after answering, so returning within 15 s shows it was killed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);  // the server was ended, not waited for

  ASSERT_TRUE(reading);
  ASSERT_EQ(reading->windows.size(), 2u);
  // windowDurationMins 300 becomes "5h", and resetsAt 1700003600 in seconds becomes
  // 1'700'003'600'000 ms.
  EXPECT_EQ(reading->windows[0], (LimitWindow{"5h", 40, 1'700'003'600'000}));
  // window_minutes 10080 becomes "Week"; resets_at 1700600000000 is already in milliseconds and is
  // kept as it is.
  EXPECT_EQ(reading->windows[1], (LimitWindow{"Week", 12.5, 1'700'600'000'000}));
  EXPECT_EQ(reading->plan, "pro");
  EXPECT_EQ(reading->as_of, kNow);

  const auto lines = codex_probe_lines();
  // The request lines must have arrived exactly once and in order, after the logged arguments and
  // the PATH built by codex_child_path.
  EXPECT_EQ(codex.log(), "args: app-server --stdio\nPATH: " + codex.folder().string() + ":" + kSystemPath +
                             ":/usr/local/bin\n" + lines[0] + lines[1] + lines[2]);
  expect_all_ended(codex.pids());
  expect_no_child_left();
}

// Each case fails on the --stdio form and again on the plain form, and neither attempt may wait
// out a deadline.
TEST(CodexProbe, AnswersWithoutLimitsOrGarbageTryTheSecondFormAndGiveNone) {
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"error answer",
       "read_requests\n" + echo(R"({"id":2,"error":{"code":-32601,"message":"no"}})") + "sleep 30"},
      {"no rateLimits", "read_requests\n" + echo(R"({"id":2,"result":{"account":null}})") + "sleep 30"},
      {"result not an object", "read_requests\n" + echo(R"({"id":2,"result":[1]})") + "sleep 30"},
      {"garbage, then exit", "read_requests\n" + echo("{{{") + echo("[2]") + "exit 0"},
      {"exit at once", "exit 1"},
      {"not UTF-8 before the answer", "read_requests\nprintf '\\377\\n'\n" + echo(kAnswer) + "sleep 30"},
  };
  for (const auto& c : cases) {
    FakeCodex codex(c.body);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(probe_codex_limits(kNow, codex.executable(), options())) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << c.name;  // no deadline was waited out
    const auto log = codex.log();
    EXPECT_EQ(count_of(log, "args: app-server --stdio\n"), 1) << c.name;
    EXPECT_EQ(count_of(log, "args: app-server\n"), 1) << c.name;
    expect_all_ended(codex.pids());
    expect_no_child_left();
  }
}

TEST(CodexProbe, AServerThatRefusesTheStdioFormIsAskedAgainWithout) {
  // The script exits 2 only when given --stdio, so the plain form supplies the reading.
  FakeCodex codex("if [ \"$2\" = --stdio ]; then exit 2; fi\nread_requests\n" + echo(kAnswer) + "sleep 30");
  const auto reading = probe_codex_limits(kNow, codex.executable(), options());
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->plan, "pro");
  EXPECT_EQ(count_of(codex.log(), "args: "), 2);
  expect_no_child_left();
}

TEST(CodexProbe, LimitsWithoutAUsableWindowAreFinal) {
  FakeCodex codex(
      "read_requests\n" +
      echo(R"({"id":2,"result":{"rateLimits":{"primary":{"windowDurationMins":300},"plan_type":"pro"}}})") +
      "sleep 30");
  // A rateLimits object was found, so the plain form is not tried even though no window had a used
  // percent.
  EXPECT_FALSE(probe_codex_limits(kNow, codex.executable(), options()));
  EXPECT_EQ(count_of(codex.log(), "args: "), 1);
  expect_no_child_left();
}

TEST(CodexProbe, AServerThatHangsIsKilledWithItsGroupAtTheDeadlineOfEachAttempt) {
  // An answer spread over several lines parses on none of them, so it hangs as well.
  FakeCodex codex(
      "read_requests\nprintf '{\"id\":2,\\n\"result\":{}}\\n'\nsleep 30 & echo $! >> \"$PIDS\"\nsleep 30");
  const auto start = std::chrono::steady_clock::now();
  // With a 300 ms wait per attempt, two attempts take at least 600 ms.
  EXPECT_FALSE(probe_codex_limits(kNow, codex.executable(), options(300ms)));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 600ms);  // both attempts waited for their answer
  EXPECT_LT(took, 15s);
  EXPECT_EQ(count_of(codex.log(), "args: "), 2);
  // The helper the fake started in background must end too, which shows the whole process group
  // was killed.
  expect_all_ended(codex.pids());
  expect_no_child_left();
}

TEST(CodexProbe, TheInstalledCodexIsFoundThroughThisProcesssPath) {
  FakeCodex codex("read_requests\n" + echo(kAnswer) + "sleep 30");
  const char* saved = std::getenv("PATH");
  const std::string original = saved != nullptr ? saved : "";
  ::setenv("PATH", (codex.folder().string() + ":" + kSystemPath).c_str(), 1);
  const auto reading = probe_installed_codex(kNow);
  ::setenv("PATH", "relative/bin::.", 1);  // no absolute folder: nothing is started
  const auto none = probe_installed_codex(kNow);
  ::setenv("PATH", original.c_str(), 1);
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->plan, "pro");
  EXPECT_FALSE(none);
  EXPECT_EQ(count_of(codex.log(), "args: "), 1);
  expect_no_child_left();
}

TEST(CodexProbe, AProgramThatCannotStartGivesNone) {
  TempDir dir;
  const auto not_a_program = dir.write("codex", "no shebang, no program\n");
  ::chmod(not_a_program.c_str(), 0755);
  // One path does not exist and the other cannot be run, so no server ever answers.
  EXPECT_FALSE(probe_codex_limits(kNow, dir / "missing", options()));
  EXPECT_FALSE(probe_codex_limits(kNow, not_a_program, options()));
  expect_no_child_left();
}

}  // namespace
}  // namespace vigil::app::local
