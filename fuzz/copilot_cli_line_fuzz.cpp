// Lines of a Copilot command-line "events.jsonl".
#include "collector/readers/copilot.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  // Every line is read against this same fixed path, which is built once and kept across inputs.
  static const std::filesystem::path path = "/home/u/.copilot/session-state/s-1/events.jsonl";
  RecordSink sink = fuzz::open_sink();
  // Each line arrives without its line feed or one carriage return before it; the last line comes
  // too, even without a line feed.
  fuzz::for_each_line(fuzz::text_of(data, size),
                      [&](std::string_view line) { parse_copilot_cli_line(line, path, sink); });
  return 0;
}
