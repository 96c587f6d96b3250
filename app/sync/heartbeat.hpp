#pragma once
// The heartbeat the service gets from this device, the last one when the program goes away, and
// the refresh of which tool accounts the service classes as personal. Includes Asio: for task
// bodies' .cpp files only.
#include <asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/api/api_error.hpp"
#include "base/json.hpp"

namespace vigil::app {

struct Engine;

// The heartbeat body, keys in this order: "event", "app_started_at" (the process start as time
// text, or null), "app_version", "catch_up" (the value given, or null), "collectors" (per detected
// tool of the status's list, in its order: {"last_scan_at", "files", "errors"}), "queue_depth"
// (always 0), then "limits" only when `limits` is a non-empty array. Takes the status lock.
Json build_heartbeat_payload(Engine& engine, std::string_view event, std::optional<Json> catch_up,
                             Json limits);

// The heartbeat "stop" (no catch-up, no limits) when a token is held, waiting at most `bound`;
// the request still in flight then is dropped. Signed out: nothing is sent. The service's answer,
// or its silence, is never an error; a poisoned token or status lock is a panic, as everywhere.
inline constexpr std::chrono::milliseconds kStopHeartbeatBound{2000};
asio::awaitable<void> send_stop_heartbeat(Engine& engine,
                                          std::chrono::milliseconds bound = kStopHeartbeatBound);

}  // namespace vigil::app
