// The one owner of the program's end, on a signed-in engine against the fake service: a quit sends
// the last heartbeat once and then always runs its end, also when the heartbeat cannot be built;
// the restart into an installed update is that same end followed by the new program, and neither
// starts twice.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/context/app_context.hpp"
#include "app/shell/application.hpp"
#include "app/shell/backend.hpp"
#include "app/shell/update_wiring.hpp"
#include "app/sync/signed_in.hpp"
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

}  // namespace
}  // namespace vigil::app
