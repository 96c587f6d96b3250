#pragma once
// The async run time: an Asio io_context run by a small group of worker threads (the sync loop,
// asynchronous commands and tasks, as C++20 coroutines), and a blocking pool for jobs that wait
// on the store or the disk. Work that escapes with an exception is reported as a panic at the
// thread boundary and the thread goes on serving. Coroutine helpers: app/shell/spawn.hpp.
#include <cstddef>
#include <functional>
#include <memory>

#include "base/result.hpp"

namespace asio {
class io_context;
class thread_pool;
}  // namespace asio

namespace vigil::app {

class Runtime {
 public:
  struct Options {
    std::size_t workers = 2;
    std::size_t blocking_threads = 4;
  };

  // Fails with "building the async run time failed: ..." when threads cannot be started.
  static Result<std::unique_ptr<Runtime>> create(Options options);
  ~Runtime();  // stop(); then what is still queued or waiting (task frames included) is destroyed

  // Stops both and joins their threads: no handler runs any more, and nothing is destroyed yet.
  void stop();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io();
  asio::thread_pool& blocking_pool();

  // Fire-and-forget work; a panic inside is reported and goes no further.
  void post(std::function<void()> job);
  void post_blocking(std::function<void()> job);

  struct Impl;

 private:
  explicit Runtime(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vigil::app
