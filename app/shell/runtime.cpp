/*
 * Runs the io_context and the blocking pool on threads the runtime starts itself, each through
 * serve. serve names the thread and re-enters the run after an exception escapes a handler. Impl
 * owns the queue, the pool and the threads. stop releases the work guard, stops both and joins
 * every thread.
 */
#include "app/shell/runtime.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/panic.hpp"

namespace vigil::app {

struct Runtime::Impl {
  asio::io_context io;
  // The guard keeps io.run() from returning while the queue is empty. Resetting it in stop lets
  // the workers finish.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  asio::thread_pool pool{0};  // its threads are ours (below), so they carry names
  std::vector<std::thread> threads;

  ~Impl() { stop(); }

  // A second call, as from the destructor after Runtime::stop, finds no joinable thread and joins
  // nothing.
  void stop() {
    work.reset();
    io.stop();
    pool.stop();
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
  }
};

namespace {

// Keeps serving until the run time stops, reporting whatever escapes a handler.
template <class Run>
void serve(const char* name, Run run) {
  name_current_thread(name);
  // When run() returns normally, the thread ends. When it throws, the thread reports the exception
  // and calls run() again for the rest of the queue.
  for (;;) {
    try {
      run();
      return;
    } catch (...) {
      report_panic(describe_panic(std::current_exception()));
    }
  }
}

}  // namespace

Result<std::unique_ptr<Runtime>> Runtime::create(Options options) {
  auto impl = std::make_unique<Impl>();
  try {
    // If a thread fails to start, the early return destroys impl. Its destructor then stops and
    // joins the threads already started.
    for (std::size_t i = 0; i < options.workers; ++i) {
      impl->threads.emplace_back([io = &impl->io] { serve("async-worker", [io] { io->run(); }); });
    }
    for (std::size_t i = 0; i < options.blocking_threads; ++i) {
      impl->threads.emplace_back(
          [pool = &impl->pool] { serve("blocking-pool", [pool] { pool->attach(); }); });
    }
  } catch (const std::system_error& e) {
    return fail(ErrorKind::internal, std::string("building the async run time failed: ") + e.what());
  }
  return std::unique_ptr<Runtime>(new Runtime(std::move(impl)));
}

Runtime::Runtime(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Runtime::~Runtime() = default;

void Runtime::stop() {
  impl_->stop();
}

asio::io_context& Runtime::io() {
  return impl_->io;
}
asio::thread_pool& Runtime::blocking_pool() {
  return impl_->pool;
}

void Runtime::post(std::function<void()> job) {
  // panic_boundary keeps a throwing job inside the handler, so it never reaches serve.
  asio::post(impl_->io, [job = std::move(job)] { panic_boundary(job); });
}

void Runtime::post_blocking(std::function<void()> job) {
  asio::post(impl_->pool, [job = std::move(job)] { panic_boundary(job); });
}

}  // namespace vigil::app
