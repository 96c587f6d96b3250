#pragma once
// Awaiting the sync loop's next message. Includes Asio: for the loop's .cpp file only.
#include <asio/awaitable.hpp>

#include <optional>

#include "app/sync/loop_channel.hpp"

namespace vigil::app {

// The next message in the order sent. Cancellable, so the loop can race it against its timers.
asio::awaitable<std::optional<LoopMessage>> receive(LoopReceiver& receiver);

}  // namespace vigil::app
