#include "app/sync/loop_channel.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>

#include <deque>
#include <mutex>
#include <optional>

#include "app/sync/loop_receive.hpp"

namespace vigil::app {

// The messages wait in an unbounded queue; a one-slot channel serves as the doorbell that wakes
// the receiver (a full doorbell means a wake-up is already on its way).
//
// The doorbell belongs to the io_context's channel service, and senders (the engine, a watcher)
// may outlive that io_context: the receiver, whose waits the io_context owns, goes with it at the
// latest. So the receiver takes the doorbell down with it, and a sender rings it only under the
// lock while the receiver is there.
struct LoopSender::Channel {
  explicit Channel(asio::io_context& io) : doorbell(std::in_place, io, 1) {}

  std::mutex mutex;
  std::deque<LoopMessage> queue;
  // Empty once the receiver is gone.
  std::optional<asio::experimental::concurrent_channel<void(asio::error_code, bool)>> doorbell;
};

void LoopSender::send(LoopMessage message) const {
  std::lock_guard lock(channel_->mutex);
  if (!channel_->doorbell) return;
  channel_->queue.push_back(message);
  // Never waits, and a waiting receive completes through its executor, not in here.
  channel_->doorbell->try_send(asio::error_code{}, true);
}

LoopReceiver::~LoopReceiver() {
  if (!channel_) return;
  std::lock_guard lock(channel_->mutex);
  channel_->doorbell.reset();
  channel_->queue.clear();
}

std::pair<LoopSender, LoopReceiver> make_loop_channel(asio::io_context& io) {
  auto channel = std::make_shared<LoopSender::Channel>(io);
  return {LoopSender(channel), LoopReceiver(channel)};
}

namespace {

std::optional<LoopMessage> take_next(LoopSender::Channel& channel) {
  std::lock_guard lock(channel.mutex);
  if (channel.queue.empty()) return std::nullopt;
  const LoopMessage next = channel.queue.front();
  channel.queue.pop_front();
  return next;
}

}  // namespace

asio::awaitable<std::optional<LoopMessage>> receive(LoopReceiver& receiver) {
  auto& channel = receiver.channel();
  for (;;) {
    if (auto next = take_next(channel)) co_return next;
    auto [ec, rung] =
        co_await channel.doorbell->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec || !rung) co_return std::nullopt;  // cancelled
  }
}

asio::awaitable<LoopWake> next_wake(LoopReceiver& receiver, asio::steady_timer& timer) {
  using namespace asio::experimental::awaitable_operators;
  auto& channel = receiver.channel();
  for (;;) {
    if (auto next = take_next(channel)) co_return LoopWake{LoopWake::By::message, *next};
    // The race is between the timer and the doorbell, never a message: a ring that loses is
    // dropped, and the message it announced waits in the queue for the next call.
    auto expired = timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    auto rung = channel.doorbell->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    auto first = co_await (std::move(expired) || std::move(rung));
    if (first.index() == 0) {
      const auto [ec] = std::get<0>(first);
      co_return LoopWake{ec ? LoopWake::By::called_off : LoopWake::By::timer};
    }
    const auto [ec, ok] = std::get<1>(first);
    if (ec || !ok) co_return LoopWake{};
  }
}

}  // namespace vigil::app
