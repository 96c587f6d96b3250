#pragma once
// The sync loop's wake-up channel: one-byte messages, unbounded, many senders, one receiver (the
// sync loop). Sending never waits; once the receiver is gone a message is dropped without notice.
// Receiving is in loop_receive.hpp (it needs Asio).
#include <cstdint>
#include <memory>
#include <utility>

namespace asio {
class io_context;
}

namespace vigil::app {

enum class LoopMessage : std::uint8_t { sync_now = 0, files_changed = 1, start = 2 };

class LoopSender {
 public:
  void send(LoopMessage message) const;

  struct Channel;
  explicit LoopSender(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}

 private:
  std::shared_ptr<Channel> channel_;
};

class LoopReceiver {
 public:
  explicit LoopReceiver(std::shared_ptr<LoopSender::Channel> channel) : channel_(std::move(channel)) {}
  LoopReceiver(LoopReceiver&&) noexcept = default;
  LoopReceiver& operator=(LoopReceiver&&) noexcept = default;
  ~LoopReceiver();  // later sends are dropped

  LoopSender::Channel& channel() { return *channel_; }

 private:
  std::shared_ptr<LoopSender::Channel> channel_;
};

// A new channel whose receiver wakes on `io`.
std::pair<LoopSender, LoopReceiver> make_loop_channel(asio::io_context& io);

}  // namespace vigil::app
