// Codex rollout lines, one file's worth per input, through the line parser with its per-file
// state; the state must read back as it was stored.
#include "collector/readers/codex.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  RecordSink sink = fuzz::open_sink();
  CodexState state;
  fuzz::for_each_line(fuzz::text_of(data, size),
                      [&](std::string_view line) { parse_codex_line(line, state, sink); });
  const std::string stored = serialize_state(state);
  const auto back = read_codex_state(stored);
  VIGIL_FUZZ_CHECK(back.has_value());
  // Field by field: the pending calls are a hash map, whose text has no fixed member order.
  VIGIL_FUZZ_CHECK(back->session == state.session && back->rejected == state.rejected);
  VIGIL_FUZZ_CHECK(back->model == state.model && back->tier == state.tier && back->route == state.route);
  VIGIL_FUZZ_CHECK(back->last_total == state.last_total && back->ordinal == state.ordinal);
  VIGIL_FUZZ_CHECK(back->pending == state.pending);
  return 0;
}
