#pragma once
// What the desktop program runs on, owned in one place: the async run time, the process's one
// HTTP client, and, once setup has built them, the collector thread and the engine that refers to
// all three. The run time and the HTTP client are made first, as everything after them uses them;
// `shutdown` ends all of it in the one order that is safe, listed there step by step.
//
// It also holds the quit, which happens once: the first request starts it, and a request while
// it runs changes nothing.
#include <atomic>
#include <functional>
#include <memory>

#include "app/shell/runtime.hpp"
#include "base/result.hpp"

namespace vigil::api {
class HttpClient;
struct HttpOptions;
}  // namespace vigil::api

namespace vigil::app {

struct Engine;
class CollectorThread;

class Backend {
 public:
  // Fails with the run time's or the HTTP client's own error.
  static Result<std::unique_ptr<Backend>> create(Runtime::Options runtime, const api::HttpOptions& http);
  ~Backend();  // shutdown()
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  Runtime& runtime() { return *runtime_; }
  const std::shared_ptr<api::HttpClient>& http() const { return http_; }

  // Setup hands over what it built. Main thread, once.
  void adopt(std::shared_ptr<Engine> engine, std::unique_ptr<CollectorThread> collector);
  // The engine; null before setup built it and after shutdown.
  std::shared_ptr<Engine> engine() const;

  // Quits the program once: signed in, the last heartbeat ("stop", at most 2 s) goes out on the
  // run time first; then `end` runs there, and it ends the main loop with 0. `end` runs whatever
  // the heartbeat does: one that fails (a poisoned lock, no memory) is reported as a panic and
  // left out. Before the engine exists, `end` runs at once on the calling thread. A request while
  // a quit runs does nothing and answers false. Any thread.
  bool quit(std::function<void()> end);
  bool quitting() const { return quitting_.load(); }

  // Ends everything, in this order (safe to call again):
  //  1. the collector thread stops at a job's boundary and is joined, while the run time can still
  //     hear of the jobs it drops;
  //  2. the run time's threads stop and are joined: no handler runs any more;
  //  3. the HTTP client ends its transfers; their completions are queued on the stopped run time
  //     and go with it;
  //  4. the engine goes, before the run time whose timers and executors it holds;
  //  5. the run time goes, with the task frames still queued on it;
  //  6. the HTTP client goes last, once nothing can start a transfer.
  void shutdown();

 private:
  Backend(std::unique_ptr<Runtime> runtime, std::shared_ptr<api::HttpClient> http);

  std::unique_ptr<Runtime> runtime_;
  std::shared_ptr<api::HttpClient> http_;
  std::unique_ptr<CollectorThread> collector_;
  std::atomic<std::shared_ptr<Engine>> engine_;
  std::atomic<bool> quitting_{false};
};

}  // namespace vigil::app
