#pragma once
// The collector thread: one thread, named "collector", owns the local store connection and runs
// the store work of the whole application as jobs, one at a time, in the order they were sent.
// Senders never wait; each awaited job answers through a one-shot reply (run_on_collector.hpp).
// A job that panics fails alone: the panic is logged, a transaction it left open is rolled back,
// its reply is lost, and the thread goes on with the next job and the same collector. The program
// stops the thread at a job's boundary and waits for it before it ends.
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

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

// The thread itself, for whoever ends the program: it must not outlive the process's teardown
// (a scan still running while the program's static objects go was seen to crash the quit).
class CollectorThread {
 public:
  CollectorThread(std::shared_ptr<CollectorSender::Channel> channel, std::thread thread);
  ~CollectorThread();  // stop()
  CollectorThread(const CollectorThread&) = delete;
  CollectorThread& operator=(const CollectorThread&) = delete;

  // Asks the job that runs to end early (a scan stops as at its deadline, keeping what it read),
  // drops the jobs still queued (their senders learn at once that no answer comes) and refuses
  // later ones, then waits for the thread to end; the store is closed on it. Safe to call again.
  void stop();

 private:
  std::shared_ptr<CollectorSender::Channel> channel_;
  std::thread thread_;
};

struct StartedCollector {
  CollectorSender sender;
  std::unique_ptr<CollectorThread> thread;
};

// Starts the thread "collector" with the collector and answers its sending end and the thread;
// the error "spawn collector thread: <reason>" when the system cannot start a thread.
Result<StartedCollector> start_collector_thread(Collector collector);

}  // namespace vigil::app
