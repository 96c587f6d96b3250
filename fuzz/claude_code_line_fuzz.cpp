// Claude Code transcript lines, one file's worth per input, through the line parser with its
// per-file state; the state must read back as it was stored. Each line is read both ways: copied,
// and where it lies with the read's slack after it, here filled with quotes and backslashes; both
// must give the same records.
#include <string>

#include "collector/reader.hpp"
#include "collector/readers/claude_code.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  RecordSink sink = fuzz::open_sink();
  RecordSink in_place_sink = fuzz::open_sink();
  ClaudeState state;
  ClaudeState in_place_state;
  std::string padded;
  fuzz::for_each_line(fuzz::text_of(data, size), [&](std::string_view line) {
    parse_claude_line(line, "session-1", state, sink);
    parse_claude_line_in_place(fuzz::with_hostile_slack(line, kLineSlack, padded), "session-1",
                               in_place_state, in_place_sink);
  });
  const std::string stored = serialize_state(state);
  VIGIL_FUZZ_CHECK(read_claude_state(stored).pending == state.pending);
  VIGIL_FUZZ_CHECK(serialize_state(in_place_state) == stored);
  VIGIL_FUZZ_CHECK(fuzz::same_records(in_place_sink, sink));
  return 0;
}
