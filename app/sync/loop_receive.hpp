#pragma once
// Awaiting the sync loop's next message. Includes Asio: for the loop's .cpp file only.
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <optional>

#include "app/sync/loop_channel.hpp"

namespace vigil::app {

// The next message in the order sent; none once the wait was called off.
asio::awaitable<std::optional<LoopMessage>> receive(LoopReceiver& receiver);

// What ended a wait of the loop: the next message (taken off the channel), the timer, or the wait
// being called off.
struct LoopWake {
  enum class By { message, timer, called_off };
  By by = By::called_off;
  LoopMessage message = LoopMessage::sync_now;  // with By::message
};

// Waits for the next message or for `timer` to expire, whichever comes first. A message is taken
// off the channel only when it is the answer: one that arrives as the timer wins stays queued for
// the next wait, so none is ever lost to the race.
asio::awaitable<LoopWake> next_wake(LoopReceiver& receiver, asio::steady_timer& timer);

}  // namespace vigil::app
