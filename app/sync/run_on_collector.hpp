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
#include <asio/experimental/as_tuple.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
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

template <class T>
using ReplyChannel = asio::experimental::concurrent_channel<void(asio::error_code, std::optional<T>)>;

// The job's end of a one-shot reply. Dropping it unanswered closes the channel, so the awaiting
// side learns at once that no answer will come.
template <class T>
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<ReplyChannel<T>> channel) : channel_(std::move(channel)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&&) noexcept = default;
  ~ReplySender() {
    if (channel_) channel_->close();
  }
  // Answers once; when nobody waits any more the answer is dropped with the channel.
  void send(T value) {
    if (auto channel = std::exchange(channel_, nullptr)) channel->try_send(asio::error_code{}, std::move(value));
  }

 private:
  std::shared_ptr<ReplyChannel<T>> channel_;
};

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
  using Channel = detail::ReplyChannel<Answer>;
  auto channel = std::make_shared<Channel>(co_await asio::this_coro::executor, 1);
  sender.send([op = std::move(op), reply = detail::ReplySender<Answer>(channel)](Collector& c) mutable {
    reply.send(op(c));
  });  // a refused job is dropped here, and its reply with it
  auto [ec, answer] = co_await channel->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  if (ec || !answer) co_return std::unexpected(detail::collector_crashed());
  co_return std::move(*answer);
}

}  // namespace vigil::app
