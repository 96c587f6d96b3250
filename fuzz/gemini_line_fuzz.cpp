// Lines of a Gemini CLI JSON Lines chat, with the session the first line decides.
#include "collector/readers/gemini_qwen.hpp"
#include "collector/readers/session_state.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  static const std::filesystem::path path = "/home/u/.gemini/tmp/abc/chats/session-1.jsonl";
  RecordSink sink = fuzz::open_sink();
  SessionState state;
  fuzz::for_each_line(fuzz::text_of(data, size),
                      [&](std::string_view line) { parse_gemini_line(line, path, state, sink); });
  VIGIL_FUZZ_CHECK(read_session_state(serialize_state(state)) == state);
  return 0;
}
