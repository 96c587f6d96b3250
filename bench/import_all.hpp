#pragma once
// A first import as the collector thread runs it: scans until none reports more work.
#include <cstdint>

#include "base/result.hpp"
#include "collector/collector.hpp"
#include "collector/scan.hpp"

namespace vigil::bench {

// The bytes read by all the scans, or the first scan's error.
inline Result<std::uint64_t> import_all(Collector& collector) {
  std::uint64_t bytes = 0;
  for (bool more = true; more;) {
    VIGIL_TRY_ASSIGN(auto s, scan(collector));
    bytes += s.bytes_read;
    more = s.more;
  }
  return bytes;
}

}  // namespace vigil::bench
