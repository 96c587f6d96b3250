#pragma once
#include <cstdint>

namespace vigil::app {

// Milliseconds since the Unix epoch at the first call; the same value for the rest of the
// process. The desktop start calls it first of all, so it marks when the program started (the
// heartbeat reports it).
std::int64_t app_start_ms();

}  // namespace vigil::app
