/*
 * Returns the wall-clock milliseconds of the first call, fixed for the process.
 */
#include "app/sync/app_start.hpp"

#include "base/time.hpp"

namespace vigil::app {

std::int64_t app_start_ms() {
  // C++ initializes this static once, thread-safely, on the first call.
  static const std::int64_t start = to_unix_ms(system_now());
  return start;
}

}  // namespace vigil::app
