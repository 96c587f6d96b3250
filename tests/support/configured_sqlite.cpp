// The test programs that read assistants' databases set SQLite up as the program's start does
// (configure_sqlite), before any test or thread runs: readers of those databases panic otherwise.
#include "collector/store.hpp"

namespace {

const bool kConfigured = [] {
  vigil::configure_sqlite();
  return true;
}();

}  // namespace
