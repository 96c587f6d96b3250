#include "app/sync/loop_channel.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>

#include <deque>
#include <mutex>

#include "app/sync/loop_receive.hpp"

namespace vigil::app {

// The messages wait in an unbounded queue; a one-slot channel serves as the doorbell that wakes
// the receiver (a full doorbell means a wake-up is already on its way).
struct LoopSender::Channel {
  explicit Channel(asio::io_context& io) : doorbell(io, 1) {}

  std::mutex mutex;
  std::deque<LoopMessage> queue;
  bool receiver_gone = false;
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> doorbell;
};

void LoopSender::send(LoopMessage message) const {
  {
    std::lock_guard lock(channel_->mutex);
    if (channel_->receiver_gone) return;
    channel_->queue.push_back(message);
  }
  channel_->doorbell.try_send(asio::error_code{}, true);
}

LoopReceiver::~LoopReceiver() {
  if (!channel_) return;
  std::lock_guard lock(channel_->mutex);
  channel_->receiver_gone = true;
  channel_->queue.clear();
}

std::pair<LoopSender, LoopReceiver> make_loop_channel(asio::io_context& io) {
  auto channel = std::make_shared<LoopSender::Channel>(io);
  return {LoopSender(channel), LoopReceiver(channel)};
}

asio::awaitable<std::optional<LoopMessage>> receive(LoopReceiver& receiver) {
  auto& channel = receiver.channel();
  for (;;) {
    {
      std::lock_guard lock(channel.mutex);
      if (!channel.queue.empty()) {
        const LoopMessage next = channel.queue.front();
        channel.queue.pop_front();
        co_return next;
      }
    }
    auto [ec, rung] =
        co_await channel.doorbell.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec || !rung) co_return std::nullopt;  // cancelled
  }
}

}  // namespace vigil::app
