#pragma once
// Starting the sync loop on the run time with the services of this program: the real clocks and
// power status, the profile and tool-account refreshes, and the heartbeat's limits computed on the
// blocking pool with the process's one Codex probe cache.
#include <memory>

#include "app/sync/loop_channel.hpp"

namespace vigil::app {

namespace local {
class CodexProbeCache;
}

class Application;
struct Engine;

void start_sync_loop(Application& app, std::shared_ptr<Engine> engine, LoopReceiver receiver,
                     std::shared_ptr<local::CodexProbeCache> codex_probe);

}  // namespace vigil::app
