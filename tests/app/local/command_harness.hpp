#pragma once
// The local-data commands as the page reaches them: registered in a real command registry, called
// by name with JSON arguments, their jobs run on threads of their own standing in for the
// blocking pool, and their answers read back as the page reads them (JSON text or an error).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/context/command_registry.hpp"
#include "app/local/local_commands.hpp"

namespace vigil::test {

// Starts each job on a thread of its own; joins them all when it goes.
class JobThreads {
 public:
  ~JobThreads() { join(); }
  void post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    ++posted_;
    threads_.emplace_back(std::move(job));
  }
  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }
  int posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::thread> threads_;
  int posted_ = 0;
};

class LocalCommands {
 public:
  // `tweak` may change the dependencies before they are registered (zone, roots, posting).
  explicit LocalCommands(std::filesystem::path data_dir,
                         const std::function<void(app::local::LocalCommandDeps&)>& tweak = {}) {
    app::local::LocalCommandDeps deps;
    deps.data_dir = [dir = std::move(data_dir)] { return dir; };
    deps.post_blocking = [threads = &threads_](std::function<void()> job) { threads->post(std::move(job)); };
    deps.roots = [] { return ToolRoots{}; };
    if (tweak) tweak(deps);
    app::local::register_local_commands(registry_, std::move(deps));
  }

  // The answer's JSON text, or its error.
  Result<std::string> call_text(const std::string& name, const Json& args) {
    auto answer = std::make_shared<std::promise<Result<std::string>>>();
    auto future = answer->get_future();
    app::context::CommandCall call(name, args, app::context::CommandReply([answer](Result<std::string> r) {
                                     answer->set_value(std::move(r));
                                   }));
    EXPECT_TRUE(registry_.dispatch(call));
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << name << " never answered";
      return fail(ErrorKind::internal, "no answer");
    }
    return future.get();
  }

  // The answer parsed, or its error.
  Result<Json> call(const std::string& name, const Json& args) {
    auto text = call_text(name, args);
    if (!text) return std::unexpected(text.error());
    return Json::parse(*text);
  }

  // The error sentence of a call that is expected to fail.
  std::string error_of(const std::string& name, const Json& args) {
    auto r = call_text(name, args);
    if (r) {
      ADD_FAILURE() << name << " answered " << *r;
      return {};
    }
    return r.error().message;
  }

  ~LocalCommands() { threads_.join(); }
  LocalCommands(const LocalCommands&) = delete;
  LocalCommands& operator=(const LocalCommands&) = delete;

  JobThreads& jobs() { return threads_; }

 private:
  JobThreads threads_;  // outlives every job: the jobs are joined before it goes
  app::context::CommandRegistry registry_;
};

}  // namespace vigil::test
