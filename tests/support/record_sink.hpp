#pragma once
// A record sink for parser tests: a look-back window and content cut-off that the fixtures'
// 2026 times fall inside.
#include "collector/records.hpp"

namespace vigil::test {

inline RecordSink make_sink(bool capture = false) {
  RecordSink sink;
  sink.lookback_cutoff = "2026-01-01T00:00:00.000Z";
  sink.installed_at = "2026-01-01T00:00:00.000Z";
  sink.content_cutoff = "2025-12-18T00:00:00.000Z";
  sink.capture = capture;
  return sink;
}

}  // namespace vigil::test
