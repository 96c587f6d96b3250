#include "app/shell/status_line.hpp"

#include <cstdio>

namespace vigil::app {

int run_status_line_mode(const std::optional<std::string>&) {
  // Standard output is what Claude Code shows; the notice goes to standard error.
  std::fputs("vigil: the Claude Code status-line mode is not available in this build yet\n", stderr);
  return 0;
}

}  // namespace vigil::app
