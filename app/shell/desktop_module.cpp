// The one symbol the desktop library exports. Everything else in it stays hidden, so its copy of
// Vigil's code never meets the executable's. Its name is kDesktopEntrySymbol.
#include "app/shell/desktop.hpp"

extern "C" __attribute__((visibility("default"))) int vigil_desktop_main(int argc, const char* const* argv) {
  return vigil::app::run_desktop(std::vector<std::string>(argv, argv + argc));
}
