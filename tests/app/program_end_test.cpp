// The one owner of the program's end: a quit on a signed-in engine against the fake service sends
// the last heartbeat once and then always runs its end, also when the heartbeat cannot be built.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "app/shell/backend.hpp"
#include "app/sync/signed_in.hpp"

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

}  // namespace
}  // namespace vigil::app
