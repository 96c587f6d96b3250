#pragma once
// Starting coroutines on the async run time. Includes Asio: for task bodies' .cpp files only.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "app/shell/runtime.hpp"
#include "base/panic.hpp"

namespace vigil::app {

// Runs `task` detached on the run time's workers; an exception that ends it is reported as a
// panic of the worker thread.
template <class T>
void spawn(Runtime& runtime, asio::awaitable<T> task) {
  asio::co_spawn(runtime.io(), std::move(task), [](std::exception_ptr e, auto&&...) {
    if (e) report_panic(describe_panic(e));
  });
}

}  // namespace vigil::app
