/*
 * Tests the panic path. panic_boundary catches a panic or any other thrown value, even a
 * non-exception, builds a PanicInfo with payload, location and thread name, and hands it to the
 * process-wide hook. PanicLog is such a hook: it appends a formatted line to vigil.log in a folder
 * within a size limit, then calls the hook it replaced. install_panic_log and
 * install_terminate_handler set this up for the whole process. Runtime's workers report a
 * panicking job the same way and keep running. RecordingHook captures what reaches the hook so
 * that tests can wait on it and inspect it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <asio/awaitable.hpp>

#include "app/shell/panic_log.hpp"
#include "app/shell/runtime.hpp"
#include "app/shell/spawn.hpp"
#include "base/panic.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace vigil::app {
namespace {

using namespace std::chrono_literals;

using test::read_file;

// Swaps the process-wide hook for one that records, and puts the old one back afterwards.
class RecordingHook {
 public:
  // The current hook is taken first so that the destructor can put it back; the lambda locks
  // because panics can arrive from several worker threads at once.
  RecordingHook() : previous_(take_panic_hook()) {
    set_panic_hook([this](const PanicInfo& info) {
      std::lock_guard lock(mutex_);
      seen_.push_back(info);
      // This fires only when the size equals expected_, which happens once because seen_ only
      // grows, so the promise is never set twice.
      if (waiter_ && seen_.size() == expected_) waiter_->set_value();
    });
  }
  ~RecordingHook() { set_panic_hook(previous_); }

  // Call this before the panics it waits for are raised: the promise is only fulfilled by a later
  // panic that brings the count to exactly count.
  std::future<void> expect(std::size_t count) {
    std::lock_guard lock(mutex_);
    expected_ = count;
    waiter_.emplace();
    return waiter_->get_future();
  }
  // Returns a copy taken under the lock, so a caller can read it while the hook is still appending
  // from another thread.
  std::vector<PanicInfo> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  PanicHook previous_;
  std::mutex mutex_;
  std::vector<PanicInfo> seen_;
  std::optional<std::promise<void>> waiter_;
  std::size_t expected_ = 0;
};

// A fixed time with a sub-second part, which the formatted line drops to whole seconds.
const SysTime kNow = std::chrono::sys_days{std::chrono::year{2025} / 1 / 31} + 14h + 5min + 9s + 750ms;

TEST(PanicLog, LineFormat) {
  EXPECT_EQ(format_panic_line({"boom", "app/shell/setup.cpp:12:5", "collector"}, kNow),
            "2025-01-31T14:05:09Z v0.4.3 panic on thread 'collector' at app/shell/setup.cpp:12:5: boom\n");
  // With neither a payload nor a location, the line says unknown for the place and unknown panic
  // for the message.
  EXPECT_EQ(format_panic_line({std::nullopt, std::nullopt, "unnamed"}, kNow),
            "2025-01-31T14:05:09Z v0.4.3 panic on thread 'unnamed' at unknown: unknown panic\n");
}

TEST(PanicLog, MessageIsCutAtTheFirstBackquoteTrimmedAndLimited) {
  struct Case {
    std::optional<std::string> payload;
    std::string expected;
  };
  const std::string long_text(500, 'a');
  std::string multibyte;
  for (int i = 0; i < 400; ++i) multibyte += "é";
  // panic_message keeps only the text before the first backquote, trims trailing whitespace
  // including Unicode spaces, and caps the length in characters: 500 ASCII bytes become 300, and
  // 400 two-byte characters (800 bytes) become 600 bytes, which is 300 whole characters.
  const Case cases[] = {
      {"called `Option::unwrap()` on a `None` value", "called"},
      {"`leading", ""},
      {"line one\nline two\n", "line one\nline two"},
      {"trailing spaces \t\u00a0\u3000", "trailing spaces"},
      {std::nullopt, "unknown panic"},
      {long_text, std::string(300, 'a')},
      {multibyte, multibyte.substr(0, 600)},
  };
  for (const auto& c : cases) EXPECT_EQ(panic_message(c.payload), c.expected) << c.payload.value_or("<none>");
}

TEST(PanicLog, AppendsAndKeepsALogOfExactlyTheLimit) {
  test::TempDir dir;
  const auto log = dir.path() / "vigil.log";
  int previous_calls = 0;
  PanicLog hook(
      dir.path(), [&](const PanicInfo&) { ++previous_calls; }, [] { return kNow; });

  // The log is filled to exactly kPanicLogMaxBytes; a file at the limit is not yet over it, so the
  // first panic appends, giving the limit plus one line.
  std::ofstream(log, std::ios::binary) << std::string(kPanicLogMaxBytes, 'x');
  hook({"first", std::nullopt, "main"});
  const std::string line = format_panic_line({"first", std::nullopt, "main"}, kNow);
  EXPECT_EQ(std::filesystem::file_size(log), kPanicLogMaxBytes + line.size());

  // Now over the limit: the next panic starts a new file.
  hook({"second", std::nullopt, "main"});
  // Once the file is over the limit, the next panic replaces it with just its own line, and the
  // previous hook still runs on both calls.
  EXPECT_EQ(read_file(log), format_panic_line({"second", std::nullopt, "main"}, kNow));
  EXPECT_EQ(previous_calls, 2);
}

TEST(PanicLog, PreviousHookRunsEvenWhenTheFolderIsGone) {
  test::TempDir dir;
  int previous_calls = 0;
  PanicLog hook(
      dir.path() / "missing", [&](const PanicInfo&) { ++previous_calls; }, [] { return kNow; });
  // The log folder doesn't exist, so writing fails, yet the previous hook still runs and the
  // folder is not created.
  hook({"lost", std::nullopt, "main"});
  EXPECT_EQ(previous_calls, 1);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

// Something other than a file at the log's name is left alone, and never waited on: a named pipe
// would hold the panicking thread, and with it the program's end, until something read it.
TEST(PanicLog, ANamedPipeAtTheLogsNameIsNotWaitedOn) {
  test::TempDir dir;
  // mkfifo makes a named pipe; opening it for writing would block until a reader appeared.
  ASSERT_EQ(::mkfifo((dir.path() / "vigil.log").c_str(), 0600), 0);
  int previous_calls = 0;
  PanicLog hook(
      dir.path(), [&](const PanicInfo&) { ++previous_calls; }, [] { return kNow; });
  hook({"lost", std::nullopt, "main"});
  EXPECT_EQ(previous_calls, 1);
  // The name still refers to a pipe afterwards: the hook did not replace it with a regular file.
  EXPECT_EQ(std::filesystem::status(dir.path() / "vigil.log").type(), std::filesystem::file_type::fifo);
}

TEST(Panics, BoundaryReportsThreadNameLocationAndMessage) {
  RecordingHook hook;
  EXPECT_TRUE(panic_boundary([] {}));
  // panic_boundary returns true when the callable finishes and false when it panicked.
  EXPECT_FALSE(panic_boundary([] { panic("invariant broken"); }));
  std::thread([] {
    name_current_thread("collector");
    // An exception thrown from a library gives its message as the payload but no location, unlike
    // panic(), which records its call site.
    panic_boundary([] { throw std::runtime_error("from a library"); });
  }).join();
  // A thrown int carries no message, so the payload is nullopt, and a thread that was never named
  // reports as unnamed.
  std::thread([] { panic_boundary([] { throw 42; }); }).join();

  auto seen = hook.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].payload, "invariant broken");
  EXPECT_EQ(seen[0].thread, "main");
  ASSERT_TRUE(seen[0].location.has_value());
  EXPECT_TRUE(seen[0].location->starts_with("tests/app/panic_test.cpp:")) << *seen[0].location;
  EXPECT_EQ(seen[1].thread, "collector");
  EXPECT_EQ(seen[1].payload, "from a library");
  EXPECT_EQ(seen[1].location, std::nullopt);
  EXPECT_EQ(seen[2].thread, "unnamed");
  EXPECT_EQ(seen[2].payload, std::nullopt);
}

TEST(Panics, InstalledLogChainsToTheHookBeforeIt) {
  RecordingHook hook;
  test::TempDir dir;
  install_panic_log(dir.path());
  panic_boundary([] { panic("logged and passed on"); });
  set_panic_hook(nullptr);  // back to the default before RecordingHook restores its own
  const std::string text = read_file(dir.path() / "vigil.log");
  EXPECT_NE(text.find(" v0.4.3 panic on thread 'main' at tests/app/panic_test.cpp:"), std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with(": logged and passed on\n")) << text;
  // Exactly one report reached the earlier hook, so the log hook passed the panic on after writing
  // its line.
  ASSERT_EQ(hook.seen().size(), 1u);
}

TEST(PanicsDeathTest, UncaughtExceptionIsLoggedBeforeTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The dying child runs this test again from the top; the folder reaches it through the
  // environment so that it logs where this process looks.
  test::TempDir dir;
  if (std::getenv("VIGIL_DEATH_TEST_DIR") == nullptr) ::setenv("VIGIL_DEATH_TEST_DIR", dir.path().c_str(), 1);
  EXPECT_DEATH(
      {
        install_panic_log(std::getenv("VIGIL_DEATH_TEST_DIR"));
        install_terminate_handler();
        std::thread([] {
          name_current_thread("doomed");
          // The panic escapes the thread function uncaught; the terminate handler logs it and the
          // process dies with the message on stderr, where EXPECT_DEATH matches it.
          panic("nobody caught this");
        }).join();
      },
      "nobody caught this");
  ::unsetenv("VIGIL_DEATH_TEST_DIR");
  // The parent reads the log that the child wrote to the shared folder, after the child has ended.
  const std::string text = read_file(dir.path() / "vigil.log");
  EXPECT_NE(text.find("panic on thread 'doomed' at tests/app/panic_test.cpp:"), std::string::npos) << text;
}

TEST(Runtime, APanickingJobIsReportedAndTheWorkersCarryOn) {
  RecordingHook hook;
  // Two async workers and one blocking thread; a posted job, a blocking job and a spawned
  // coroutine each panic once, so three reports are awaited.
  auto runtime = Runtime::create({.workers = 2, .blocking_threads = 1});
  ASSERT_TRUE(runtime.has_value());
  auto reported = hook.expect(3);
  (*runtime)->post([] { panic("task failed"); });
  (*runtime)->post_blocking([] { panic("blocking job failed"); });
  spawn(**runtime, []() -> asio::awaitable<void> {
    panic("coroutine failed");
    co_return;
  }());
  // The timeout makes a lost report fail the test instead of hanging it.
  ASSERT_EQ(reported.wait_for(30s), std::future_status::ready);

  // There is only one blocking thread, so the later blocking job running at all shows that the
  // thread survived its own panic.
  std::promise<std::string> later, later_blocking;
  (*runtime)->post([&] { later.set_value(current_thread_name()); });
  (*runtime)->post_blocking([&] { later_blocking.set_value(current_thread_name()); });
  auto a = later.get_future(), b = later_blocking.get_future();
  ASSERT_EQ(a.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(a.get(), "async-worker");
  EXPECT_EQ(b.get(), "blocking-pool");
  std::set<std::string> messages;
  // The reports are compared as a set because the jobs run on different threads and can report in
  // any order.
  for (const auto& p : hook.seen()) messages.insert(p.payload.value_or(""));
  EXPECT_EQ(messages, (std::set<std::string>{"task failed", "blocking job failed", "coroutine failed"}));
}

}  // namespace
}  // namespace vigil::app
