#include "app/shell/entry.hpp"

#include <cstdio>
#include <optional>

#include "app/context/app_config.hpp"
#include "app/shell/desktop.hpp"
#include "app/shell/status_line.hpp"
#include "base/result.hpp"
#include "collector/root_candidates.hpp"
#include "platform/autostart.hpp"
#include "platform/quit_signals.hpp"
#include "platform/run_places.hpp"
#include "platform/shared_library.hpp"

#ifndef VIGIL_DESKTOP_LIBRARY
#error "VIGIL_DESKTOP_LIBRARY names the desktop library's file"
#endif

namespace vigil::app {
namespace {

constexpr int kPanicExitCode = 101;
// A start the program refused before it wrote anything.
constexpr int kRefusedExitCode = 1;

// The desktop library sits beside the executable (symbolic links to the executable resolved).
Result<DesktopEntry> load_desktop() {
  VIGIL_TRY_ASSIGN(const auto exe, platform::current_executable());
  VIGIL_TRY_ASSIGN(auto library, platform::SharedLibrary::open(exe.parent_path() / VIGIL_DESKTOP_LIBRARY));
  VIGIL_TRY_ASSIGN(void* entry, library.symbol(kDesktopEntrySymbol));
  // The library stays mapped after its handle goes (SharedLibrary keeps it for the process).
  return reinterpret_cast<DesktopEntry>(entry);
}

}  // namespace

int run_program(const std::vector<std::string>& args) {
  if (args.size() >= 2 && args[1] == "--claude-statusline") {
    return run_status_line_mode(args.size() >= 3 ? std::optional<std::string>(args[2]) : std::nullopt);
  }
  // A place another user has a hand in (a link of theirs on its path, a folder of theirs at its
  // name, one anyone may write), among those it writes and those it reads sessions from, or root
  // with another user's home (sudo -E): stopped before the first write of any kind, the
  // single-instance lock and the panic log included, and before anything is read as the user's.
  if (const auto refused = platform::start_refusal(context::kIdentifier, session_places())) {
    std::fprintf(stderr, "%s\n", refused->c_str());
    return kRefusedExitCode;
  }
  // Loading the desktop takes a while; a quit signal meanwhile waits for the desktop's quit path
  // instead of ending the program half started.
  platform::hold_quit_signals();
  const auto desktop = load_desktop();
  if (!desktop) {
    // The panic log belongs to the desktop, which never started: the message goes to standard
    // error only, as any failure to build the application does.
    std::fprintf(stderr, "error while building Harborlume Vigil: %s\n", desktop.error().message.c_str());
    return kPanicExitCode;
  }
  std::vector<const char*> argv;
  argv.reserve(args.size());
  for (const auto& a : args) argv.push_back(a.c_str());
  return (*desktop)(static_cast<int>(argv.size()), argv.data());
}

}  // namespace vigil::app
