// Codex rollout lines, one file's worth per input, through the line parser with its per-file
// state; the state must read back as it was stored. Each line is read both ways: copied, and where
// it lies with the read's slack after it, here filled with quotes and backslashes; both must give
// the same records.
#include <string>

#include "collector/reader.hpp"
#include "collector/readers/codex.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  RecordSink sink = fuzz::open_sink();
  RecordSink in_place_sink = fuzz::open_sink();
  CodexState state;
  CodexState in_place_state;
  std::string padded;
  fuzz::for_each_line(fuzz::text_of(data, size), [&](std::string_view line) {
    parse_codex_line(line, state, sink);
    parse_codex_line_in_place(fuzz::with_hostile_slack(line, kLineSlack, padded), in_place_state,
                              in_place_sink);
  });
  const CodexState& other = in_place_state;
  VIGIL_FUZZ_CHECK(other.session == state.session && other.rejected == state.rejected &&
                   other.model == state.model && other.tier == state.tier && other.route == state.route &&
                   other.last_total == state.last_total && other.ordinal == state.ordinal &&
                   other.pending == state.pending);
  VIGIL_FUZZ_CHECK(in_place_sink.usage == sink.usage && in_place_sink.content == sink.content &&
                   in_place_sink.ai_lines == sink.ai_lines && in_place_sink.sessions == sink.sessions);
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
