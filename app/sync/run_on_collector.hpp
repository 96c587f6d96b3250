#pragma once
// Awaiting store work on the collector thread from a task of the async run time. Includes Asio:
// for the .cpp files of tasks only.
//
//   auto rows = co_await run_on_collector(engine.collector, [](Collector& c) { return query(c); });
//
// The operation runs on the collector thread after every job sent before it. Its answer comes
// back as the value of a Result; an operation that itself answers a Result<U> gives that Result
// unchanged. When no answer comes (the job panicked, or the thread has ended) the result is the
// error kCollectorCrashed.
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "app/sync/collector_thread.hpp"
#include "base/result.hpp"
#include "collector/collector.hpp"

namespace vigil::app {

namespace detail {

template <class T>
struct IsResult : std::false_type {};
template <class U>
struct IsResult<Result<U>> : std::true_type {};

// A one-shot reply: the job completes it once, with its answer or with nothing (lost); the
// awaiting task is resumed on its own executor, whichever thread completes it.
template <class T>
class OneShot {
 public:
  void complete(std::optional<T> answer) {
    std::move_only_function<void(std::optional<T>)> waiter;
    {
      std::lock_guard lock(mutex_);
      if (done_) return;
      done_ = true;
      if (!waiter_) {
        answer_ = std::move(answer);
        return;
      }
      waiter = std::move(waiter_);
    }
    waiter(std::move(answer));
  }

  template <class Handler>
  void wait(Handler handler) {
    // The handler runs on its own executor. Nothing here tracks work on it: the thread that
    // completes the reply must not touch the run time after handing the answer over, since the
    // waiting side may be gone the moment it has it.
    std::move_only_function<void(std::optional<T>)> waiter =
        [handler = std::move(handler)](std::optional<T> answer) mutable {
          auto executor = asio::get_associated_executor(handler);
          asio::post(executor, [handler = std::move(handler), answer = std::move(answer)]() mutable {
            std::move(handler)(std::move(answer));
          });
        };
    std::unique_lock lock(mutex_);
    if (done_) {
      auto answer = std::move(answer_);
      lock.unlock();
      waiter(std::move(answer));
      return;
    }
    waiter_ = std::move(waiter);
  }

 private:
  std::mutex mutex_;
  bool done_ = false;
  std::optional<T> answer_;
  std::move_only_function<void(std::optional<T>)> waiter_;
};

// The job's end of a one-shot reply. Dropping it unanswered completes the reply as lost, so the
// awaiting side learns at once that no answer will come.
template <class T>
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<OneShot<T>> reply) : reply_(std::move(reply)) {}
  ReplySender(ReplySender&& other) noexcept : reply_(std::exchange(other.reply_, nullptr)) {}
  ReplySender& operator=(ReplySender&&) = delete;
  ~ReplySender() {
    if (reply_) reply_->complete(std::nullopt);
  }
  // Answers once; when nobody waits any more the answer is dropped.
  void send(T value) {
    if (auto reply = std::exchange(reply_, nullptr)) reply->complete(std::move(value));
  }

 private:
  std::shared_ptr<OneShot<T>> reply_;
};

template <class T>
asio::awaitable<std::optional<T>> receive(std::shared_ptr<OneShot<T>> reply) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<T>)>(
      [reply](auto handler) { reply->wait(std::move(handler)); }, asio::use_awaitable);
}

inline Error collector_crashed() {
  return Error{ErrorKind::internal, std::string(kCollectorCrashed)};
}

}  // namespace detail

template <class Op>
auto run_on_collector(const CollectorSender& sender, Op op)
    -> asio::awaitable<std::conditional_t<detail::IsResult<std::invoke_result_t<Op&, Collector&>>::value,
                                          std::invoke_result_t<Op&, Collector&>,
                                          Result<std::invoke_result_t<Op&, Collector&>>>> {
  using Answer = std::invoke_result_t<Op&, Collector&>;
  auto reply = std::make_shared<detail::OneShot<Answer>>();
  sender.send([op = std::move(op), reply = detail::ReplySender<Answer>(reply)](Collector& c) mutable {
    reply.send(op(c));
  });  // a refused job is dropped here, and its reply with it
  auto answer = co_await detail::receive(reply);
  if (!answer) co_return std::unexpected(detail::collector_crashed());
  co_return std::move(*answer);
}

}  // namespace vigil::app
