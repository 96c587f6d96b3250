// Codex rollout lines, one file's worth per input, through the line parser with its per-file
// state; the state must read back as it was stored. Each line is read both ways: copied, and where
// it lies with the read's slack after it, here filled with quotes and backslashes; both must give
// the same records.
#include <string>

#include "collector/reader.hpp"
#include "collector/readers/codex.hpp"
#include "fuzz_input.hpp"

namespace {

// Field by field: the pending calls are a hash map, whose text has no fixed member order, and the
// state's scratch buffers are no part of it.
bool same_state(const vigil::CodexState& a, const vigil::CodexState& b) {
  return a.session == b.session && a.rejected == b.rejected && a.model == b.model && a.tier == b.tier &&
         a.route == b.route && a.last_total == b.last_total && a.ordinal == b.ordinal &&
         a.pending == b.pending;
}

}  // namespace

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
  VIGIL_FUZZ_CHECK(same_state(in_place_state, state));
  VIGIL_FUZZ_CHECK(fuzz::same_records(in_place_sink, sink));
  const auto back = read_codex_state(serialize_state(state));
  VIGIL_FUZZ_CHECK(back.has_value() && same_state(*back, state));
  return 0;
}
