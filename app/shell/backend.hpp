#pragma once
// What the desktop program runs on, owned in one place: the async run time, the process's one
// HTTP client, and, once setup has built them, the collector thread and the engine that refers to
// all three. The run time and the HTTP client are made first, as everything after them uses them;
// `shutdown` ends all of it in the one order that is safe, listed there step by step.
//
// It also holds the program's end, which happens once: a quit, or the restart into an installed
// update, which is a quit followed by the start of the new program in this process's place. The
// first request starts it, and a request while it runs changes nothing, except that a quit asked
// during a restart's end leaves the new program unstarted.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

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

  // Quits the program once: a sign-out that nothing on disk says yet, and the removal of the keyring
  // entries still listed as to go, are tried once more (record_sign_out_before_quit) and, signed in,
  // the last heartbeat ("stop", at most 2 s) goes out on the run time first; then `end` runs there,
  // and it ends the main loop with 0. `end` runs whatever those do: one that fails (a poisoned lock,
  // no memory) is reported as a panic and left out. Before the engine exists, `end` runs at once on
  // the calling thread. A request while a quit runs does nothing and answers false. Any thread.
  bool quit(std::function<void()> end);
  // Ends the program as `quit` does (the last heartbeat, then `end`) and asks for `program` to
  // start in this process's place once everything here has ended (`successor`). Refused with
  // false, changing nothing, once a quit or a restart has begun. A quit asked while the restart's
  // end runs answers false, but the program then only ends: the user asked for it to go. Any
  // thread.
  bool restart(std::filesystem::path program, std::function<void()> end);
  // Whether the program's end has begun (a quit or a restart).
  bool quitting() const;
  // The program to start in place of this process, which a restart asked for and no quit called
  // off; none otherwise. Asked once the main loop has ended; a quit signal that comes after that
  // still calls it off, right before it starts (platform/self_restart.hpp).
  std::optional<std::filesystem::path> successor() const;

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

  // The last heartbeat and `end`, on the run time once there is an engine.
  void end_program(std::function<void()> end);

  std::unique_ptr<Runtime> runtime_;
  std::shared_ptr<api::HttpClient> http_;
  std::unique_ptr<CollectorThread> collector_;
  std::atomic<std::shared_ptr<Engine>> engine_;
  mutable std::mutex ending_mutex_;
  bool ending_ = false;
  std::optional<std::filesystem::path> successor_;
};

}  // namespace vigil::app
