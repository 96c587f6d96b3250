#pragma once
// The collector thread: one thread, named "collector", owns the local store connection and runs
// the store work of the whole application as jobs, one at a time, in the order they were sent.
// Senders never wait; each awaited job answers through a one-shot reply (run_on_collector.hpp).
// A job that panics fails alone: the panic is logged, a transaction it left open is rolled back,
// its reply is lost, and the thread goes on with the next job and the same collector.
#include <functional>
#include <memory>
#include <string_view>

#include "base/result.hpp"

namespace vigil {
class Collector;
}

namespace vigil::app {

// What the sender of a job whose reply was lost (the job panicked, or the thread had ended) is
// told, and what the user sees.
inline constexpr std::string_view kCollectorCrashed = "reading local data crashed (details in vigil.log)";

// A boxed one-shot job, run with exclusive use of the collector. It may replace the collector
// with a newly opened one; later jobs see the new one.
using CollectorJob = std::move_only_function<void(Collector&)>;

// The sending end of the job channel: unbounded, many senders, one receiver. Copies share the
// channel; the thread runs until every copy is gone and the queue is empty.
class CollectorSender {
 public:
  // Queues the job; false, and the job dropped unrun, when the thread has ended.
  bool send(CollectorJob job) const;

  struct Channel;
  explicit CollectorSender(std::shared_ptr<Channel> channel);

 private:
  struct Token;
  std::shared_ptr<Token> token_;
};

// Starts the detached thread "collector" with the collector and answers the sending end; the
// error "spawn collector thread: <reason>" when the system cannot start a thread.
Result<CollectorSender> start_collector_thread(Collector collector);

}  // namespace vigil::app
