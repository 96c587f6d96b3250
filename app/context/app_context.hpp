#pragma once
// Everything the desktop shell is built from, fixed at build time and immutable once built.
#include "app/context/app_config.hpp"
#include "app/context/embedded_assets.hpp"
#include "app/context/permissions.hpp"

namespace vigil::app::context {

struct AppContext {
  AppConfig config;
  EmbeddedAssets assets;
  PackageInfo package;
  AccessTables access;
};

AppContext build_app_context(EmbeddedAssets assets);

// Builds the context on a thread of its own with an 8 MiB stack and waits for it. A thread that
// cannot be created panics ("unable to create thread with 8MiB stack"); a panic inside the
// builder ends the process with exit code 101 after one line on standard error.
AppContext build_app_context_on_thread(EmbeddedAssets assets);

}  // namespace vigil::app::context
