#pragma once
// The two commands with which the page reads the store through the collector thread:
// preview_payload (the exact usage batch the next upload would send) and recent_sessions (the
// sessions found most recently). Neither takes an argument or needs a sign-in. Each call is one
// job on the collector thread, which answers the page itself when it is done; a job that is
// dropped without an answer (it panicked, or the thread had ended) answers "reading local data
// crashed (details in vigil.log)".
#include <functional>

#include "app/context/command_registry.hpp"

namespace vigil {
class Collector;
}

namespace vigil::app {

// Hands a job to the collector thread, which runs it after every job sent before it. A job that
// cannot be handed over is dropped unrun.
using CollectorJobSender = std::function<void(std::move_only_function<void(Collector&)> job)>;

void register_preview_commands(context::CommandRegistry& registry, CollectorJobSender send);

}  // namespace vigil::app
