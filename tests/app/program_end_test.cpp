// The one owner of the program's end, on a signed-in engine against the fake service: a quit sends
// the last heartbeat once and then always runs its end, also when the heartbeat cannot be built;
// the restart into an installed update is that same end followed by the new program, and neither
// starts twice.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "app/context/app_context.hpp"
#include "app/engine_harness.hpp"
#include "app/shell/application.hpp"
#include "app/shell/backend.hpp"
#include "app/shell/update_wiring.hpp"
#include "app/sync/signed_in.hpp"
#include "collector/collector.hpp"
#include "platform/gui/toolkit.hpp"
#include "platform/self_restart.hpp"
#include "support/temp_dir.hpp"

namespace vigil::app {
namespace {

using namespace std::chrono_literals;

// The end a quit runs, counted; the test waits for it.
class EndSeen {
 public:
  std::function<void()> end() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++runs_;
      changed_.notify_all();
    };
  }
  // Waits until the end has run (a minute at most, for a loaded machine); answers how often it ran.
  int wait() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 60s, [&] { return runs_ > 0; });
    return runs_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int runs_ = 0;
};

// A signed-in engine adopted by the back end the program ends through.
class Ending : public test::SignedIn {
 public:
  Ending() { backend->adopt(harness->engine, nullptr); }
  ~Ending() { backend->shutdown(); }

  std::size_t stop_heartbeats() const {
    std::size_t n = 0;
    for (const auto& r : service.requests_to("POST", "/v1/desktop/heartbeat")) {
      if (nlohmann::json::parse(r.body, nullptr, false).value("event", "") == "stop") ++n;
    }
    return n;
  }

  EndSeen ended;  // outlives the run time that runs the end
  std::unique_ptr<Backend> backend = *Backend::create({.workers = 1, .blocking_threads = 1}, {});
};

// An earlier task panicked while it held one of the locks the last heartbeat needs: the heartbeat
// cannot be built, and the program ends all the same, at once and only once.
TEST(ProgramEnd, AQuitEndsWhenTheLastHeartbeatCannotBeBuilt) {
  const auto poison = [](auto& guarded) {
    EXPECT_ANY_THROW(guarded.with([](auto&) -> void { throw std::runtime_error("a task's panic"); }));
  };
  struct Case {
    const char* lock;
    std::function<void(Engine&)> poison;
  };
  const Case cases[] = {
      {"status", [&](Engine& e) { poison(e.status); }},
      {"session", [&](Engine& e) { poison(e.session); }},
      {"client", [&](Engine& e) { poison(e.api); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("poisoned ") + c.lock);
    Ending ending;
    c.poison(ending.engine());
    EXPECT_TRUE(ending.backend->quit(ending.ended.end()));
    EXPECT_EQ(ending.ended.wait(), 1) << "the quit never ended";
    EXPECT_FALSE(ending.backend->quit(ending.ended.end())) << "a second quit started another end";
    EXPECT_EQ(ending.stop_heartbeats(), 0u);
  }
}

// Whatever asks for the end first decides it: a restart alone ends the program and names the new
// one for the start that follows the shutdown; a quit before it, or during its end, leaves the new
// program unstarted. One last heartbeat in every case.
TEST(ProgramEnd, ARestartIsTheQuitFollowedByTheNewProgramUnlessAQuitCame) {
  enum class Ask { quit, restart };
  struct Case {
    const char* name;
    std::vector<Ask> asks;
    std::vector<bool> answers;
    bool starts_new_program;
  };
  const Case cases[] = {
      {"a restart alone", {Ask::restart}, {true}, true},
      {"a quit, then a restart", {Ask::quit, Ask::restart}, {true, false}, false},
      {"a restart, then a quit", {Ask::restart, Ask::quit}, {true, false}, false},
      {"a restart, then another", {Ask::restart, Ask::restart}, {true, false}, true},
  };
  const std::filesystem::path update = "/opt/vigil-0.5.0/vigil";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ending ending;
    std::vector<bool> answers;
    for (const Ask ask : c.asks) {
      answers.push_back(ask == Ask::quit ? ending.backend->quit(ending.ended.end())
                                         : ending.backend->restart(update, ending.ended.end()));
    }
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(ending.ended.wait(), 1);
    EXPECT_EQ(ending.stop_heartbeats(), 1u);
    // The program starts the new one once everything here has ended.
    ending.backend->shutdown();
    EXPECT_EQ(ending.backend->engine(), nullptr);
    EXPECT_EQ(ending.backend->successor(), c.starts_new_program ? std::optional(update) : std::nullopt);
  }
}

// The install's restart as the program wires it: refused without a second heartbeat once the user
// quit during the install, and refused before anything ends when the installed program cannot run.
TEST(ProgramEnd, TheInstallsRestartGoesThroughTheOwnerOfTheEnd) {
  vigil::test::TempDir dir;
  // Runnable as far as the file's mode says, but no program the system can start.
  const auto installed = dir / "vigil";
  dir.write("vigil", "not a program");
  std::filesystem::permissions(installed, std::filesystem::perms::owner_all);

  const auto context = context::build_app_context(context::compiled_assets());
  {
    SCOPED_TRACE("quit during the install");
    Ending ending;
    Application app(context, *ending.backend);
    const update::UpdateDeps deps = make_update_deps(app);
    ASSERT_TRUE(ending.backend->quit(ending.ended.end()));
    EXPECT_FALSE(deps.restart(installed));
    EXPECT_EQ(ending.ended.wait(), 1);
    EXPECT_EQ(ending.stop_heartbeats(), 1u) << "the restart sent a last heartbeat of its own";
    ending.backend->shutdown();
    EXPECT_EQ(ending.backend->successor(), std::nullopt);
  }
  {
    SCOPED_TRACE("an installed program that cannot run");
    Ending ending;
    Application app(context, *ending.backend);
    const update::UpdateDeps deps = make_update_deps(app);
    std::filesystem::permissions(installed,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_FALSE(deps.restart(installed));
    EXPECT_FALSE(ending.backend->quitting()) << "the program began to end for a start that cannot happen";
    EXPECT_EQ(ending.stop_heartbeats(), 0u);
  }
}

// When a quit signal comes in the end of a restart into an installed update, if at all.
enum class SignalMoment {
  none,
  as_the_shutdown_stops_the_collector,  // on the main thread, which then waits for the collector's job
  as_the_collectors_job_ends,           // on the collector thread
  right_before_the_new_program,         // after the shutdown, on the main thread
};

const char* moment_name(SignalMoment moment) {
  switch (moment) {
    case SignalMoment::none:
      return "never";
    case SignalMoment::as_the_shutdown_stops_the_collector:
      return "as the shutdown stops the collector";
    case SignalMoment::as_the_collectors_job_ends:
      return "as the collector's job ends";
    case SignalMoment::right_before_the_new_program:
      return "right before the new program";
  }
  return "?";
}

// What the death test's child runs, as the program ends for a restart once its main loop has
// ended: the shutdown waits for a collector job that ends only when asked to (as a scan does),
// `signal` comes at `moment`, and then the installed program starts in this one's place as the
// program starts it. The process ends with 0 when it does not.
[[noreturn]] void end_for_a_restart(const std::filesystem::path& update, int signal, SignalMoment moment) {
  constexpr int kBroken = 99;
  // The program's own catch of the quit signals; the main loop that would run this has ended.
  if (!platform::gui::on_quit_signal([] {})) ::_exit(kBroken);
  const auto come = [&](SignalMoment now) {
    if (now == moment) ::raise(signal);
  };
  auto harness = std::make_unique<test::EngineHarness>();
  const std::filesystem::path store = harness->dir.path();
  auto backend = *Backend::create({.workers = 1, .blocking_threads = 1}, {});
  backend->adopt(harness->engine, std::move(harness->collector_thread));
  std::promise<void> running;
  harness->engine->collector.send([&](Collector& collector) {
    std::mutex mutex;
    std::condition_variable changed;
    bool asked = false;
    const std::stop_callback on_stop(collector.stop, [&] {
      come(SignalMoment::as_the_shutdown_stops_the_collector);
      std::lock_guard lock(mutex);
      asked = true;
      changed.notify_all();
    });
    running.set_value();
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return asked; });
    come(SignalMoment::as_the_collectors_job_ends);
  });
  running.get_future().wait();
  std::promise<void> loop_ended;
  if (!backend->restart(update, [&] { loop_ended.set_value(); })) ::_exit(kBroken);
  loop_ended.get_future().wait();
  backend->shutdown();
  std::filesystem::remove_all(store);  // no destructor runs after this
  come(SignalMoment::right_before_the_new_program);
  if (const auto successor = backend->successor()) platform::restart_as(*successor);
  ::_exit(0);
}

// A quit signal (a logout, a session manager, Ctrl-C) that comes while the program ends for an
// update's restart, once nothing turns the main loop any more, still wins: the program ends with 0
// and the new one never starts. Without one, the new program starts. Each case runs in a child of
// its own, as it catches the signals for the rest of that process and replaces it.
TEST(ProgramEndDeathTest, AQuitSignalUntilTheNewProgramStartsLeavesItUnstarted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The installed update: a program that ends with its own code. The child, which runs this test
  // again from the top, finds it through the environment, so it makes no folder of its own.
  constexpr int kNewProgramRan = 3;
  constexpr const char* kUpdateVariable = "VIGIL_TEST_INSTALLED_UPDATE";
  std::optional<vigil::test::TempDir> dir;
  if (std::getenv(kUpdateVariable) == nullptr) {
    dir.emplace();
    dir->write("vigil", "#!/bin/sh\nexit " + std::to_string(kNewProgramRan) + "\n");
    std::filesystem::permissions(dir->path() / "vigil", std::filesystem::perms::owner_all);
    ::setenv(kUpdateVariable, (dir->path() / "vigil").c_str(), 1);
  }
  const std::filesystem::path update = std::getenv(kUpdateVariable);
  const struct {
    int signal;
    SignalMoment moment;
  } quits[] = {
      {SIGTERM, SignalMoment::as_the_shutdown_stops_the_collector},
      {SIGINT, SignalMoment::as_the_collectors_job_ends},
      {SIGHUP, SignalMoment::right_before_the_new_program},
      {SIGTERM, SignalMoment::right_before_the_new_program},
  };
  for (const auto& quit : quits) {
    SCOPED_TRACE(std::string(strsignal(quit.signal)) + " " + moment_name(quit.moment));
    EXPECT_EXIT(end_for_a_restart(update, quit.signal, quit.moment), ::testing::ExitedWithCode(0), "");
  }
  EXPECT_EXIT(end_for_a_restart(update, 0, SignalMoment::none), ::testing::ExitedWithCode(kNewProgramRan),
              "");
  if (dir) ::unsetenv(kUpdateVariable);
}

}  // namespace
}  // namespace vigil::app
