/*
 * The time is fixed on the first call, not at process start.
 */
#include "app/shell/process_start.hpp"

#include "base/time.hpp"

namespace vigil::app {

std::int64_t process_start_ms() {
  static const std::int64_t start = to_unix_ms(system_now());
  return start;
}

}  // namespace vigil::app
