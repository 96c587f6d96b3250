#include "app/sync/collector_thread.hpp"

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>

#include "base/panic.hpp"
#include "collector/collector.hpp"

namespace vigil::app {

struct CollectorSender::Channel {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<CollectorJob> jobs;
  bool senders_gone = false;
  bool receiver_gone = false;
  bool stopping = false;
  std::stop_source stop;  // what the collector's long work looks at

  bool push(CollectorJob job) {
    {
      std::lock_guard lock(mutex);
      if (receiver_gone) return false;
      jobs.push_back(std::move(job));
    }
    ready.notify_one();
    return true;
  }

  // The next job into `job`; false once every sender is gone and nothing is left, or once the
  // thread is asked to stop.
  bool pop(CollectorJob& job) {
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return !jobs.empty() || senders_gone || stopping; });
    if (stopping || jobs.empty()) return false;
    job = std::move(jobs.front());
    jobs.pop_front();
    return true;
  }

  void close_senders() {
    {
      std::lock_guard lock(mutex);
      senders_gone = true;
    }
    ready.notify_one();
  }

  // Jobs still queued are dropped with the lock released: dropping one loses its reply, which
  // wakes its sender.
  void close_receiver() {
    std::deque<CollectorJob> dropped;
    std::lock_guard lock(mutex);
    receiver_gone = true;
    dropped.swap(jobs);
  }

  void request_stop() {
    stop.request_stop();
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    ready.notify_one();
    close_receiver();
  }
};

// One per channel, shared by every copy of the sender: the last copy to go closes the channel.
struct CollectorSender::Token {
  explicit Token(std::shared_ptr<Channel> c) : channel(std::move(c)) {}
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;
  ~Token() { channel->close_senders(); }

  std::shared_ptr<Channel> channel;
};

CollectorSender::CollectorSender(std::shared_ptr<Channel> channel)
    : token_(std::make_shared<Token>(std::move(channel))) {}

bool CollectorSender::send(CollectorJob job) const {
  return token_->channel->push(std::move(job));
}

namespace {

// A job that panicked may have left its transaction open; the next job must not run inside it.
void roll_back_open_transaction(const Collector& collector) {
  try {
    sqlite3* db = collector.db().getHandle();
    if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  } catch (const Panic&) {
    // The handle holds no store: nothing can be open.
  }
}

void collector_thread_body(Collector collector, std::shared_ptr<CollectorSender::Channel> channel) {
  name_current_thread("collector");
  // Background priority for the whole life of the thread: scans never compete with the window.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
  CollectorJob job;
  while (channel->pop(job)) {
    collector.stop = channel->stop.get_token();  // also on a collector a job opened in its place
    if (!panic_boundary([&] { job(collector); })) roll_back_open_transaction(collector);
    job = nullptr;  // an unanswered reply is lost here, which its sender learns at once
  }
  channel->close_receiver();
}

}  // namespace

CollectorThread::CollectorThread(std::shared_ptr<CollectorSender::Channel> channel, std::thread thread)
    : channel_(std::move(channel)), thread_(std::move(thread)) {}

CollectorThread::~CollectorThread() {
  stop();
}

void CollectorThread::stop() {
  if (!thread_.joinable()) return;
  channel_->request_stop();
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // a job cannot wait for its own thread; it ends once the job returns
    return;
  }
  thread_.join();
}

Result<StartedCollector> start_collector_thread(Collector collector) {
  auto channel = std::make_shared<CollectorSender::Channel>();
  std::thread thread;
  try {
    thread = std::thread(collector_thread_body, std::move(collector), channel);
  } catch (const std::system_error& e) {
    return fail(ErrorKind::internal, std::string("spawn collector thread: ") + e.what());
  }
  return StartedCollector{CollectorSender(channel),
                          std::make_unique<CollectorThread>(channel, std::move(thread))};
}

}  // namespace vigil::app
