// Lines of a Qwen Code chat.
#include "collector/readers/gemini_qwen.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  // One fixed path, shaped like a Qwen Code chat file, is built once and passed with every line,
  // so only the line's text varies.
  static const std::filesystem::path path = "/home/u/.qwen/projects/p/chats/s-1.jsonl";
  RecordSink sink = fuzz::open_sink();
  fuzz::for_each_line(fuzz::text_of(data, size),
                      [&](std::string_view line) { parse_qwen_line(line, path, sink); });
  return 0;
}
