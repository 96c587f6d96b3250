// Claude Code transcript lines, one file's worth per input, through the line parser with its
// per-file state; the state must read back as it was stored.
#include "collector/readers/claude_code.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  RecordSink sink = fuzz::open_sink();
  ClaudeState state;
  fuzz::for_each_line(fuzz::text_of(data, size),
                      [&](std::string_view line) { parse_claude_line(line, "session-1", state, sink); });
  const std::string stored = serialize_state(state);
  VIGIL_FUZZ_CHECK(read_claude_state(stored).pending == state.pending);
  return 0;
}
