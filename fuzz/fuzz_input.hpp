#pragma once
// What every fuzz target shares: the input as text, its lines as a line reader hands them over,
// the tests' temporary folder for the targets that must read real files, and a record sink whose
// windows let every record of any time through.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "collector/records.hpp"
#include "tests/support/temp_dir.hpp"

namespace vigil::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Each line without its line feed and one carriage return before it, the last one even when it
// has no line feed (a reader never sees that one, but it is still outside bytes).
template <class F>
void for_each_line(std::string_view text, F&& on_line) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    on_line(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// `line` copied into `buffer` and followed there by `slack` bytes of quotes and backslashes, as a
// read hands a line over (with bytes of any content after it); a view of the copied line.
inline std::string_view with_hostile_slack(std::string_view line, std::size_t slack, std::string& buffer) {
  buffer.assign(line);
  for (std::size_t i = 0; i < slack; ++i) buffer += i % 2 == 0 ? '"' : '\\';
  return std::string_view(buffer).substr(0, line.size());
}

// Whether two sinks collected the same records.
inline bool same_records(const RecordSink& a, const RecordSink& b) {
  return a.usage == b.usage && a.content == b.content && a.ai_lines == b.ai_lines &&
         a.pr_links == b.pr_links && a.sessions == b.sessions;
}

// Capture on, so that redaction and the content paths run too.
inline RecordSink open_sink() {
  RecordSink sink;
  sink.lookback_cutoff = "0000-01-01T00:00:00.000Z";
  sink.installed_at = "2026-01-01T00:00:00.000Z";
  sink.content_cutoff = "0000-01-01T00:00:00.000Z";
  sink.capture = true;
  return sink;
}

// A broken invariant found by a target: say which, and abort, so that libFuzzer keeps the input.
#define VIGIL_FUZZ_CHECK(cond)                                                      \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (false)

}  // namespace vigil::fuzz
