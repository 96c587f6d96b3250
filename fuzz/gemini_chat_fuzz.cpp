// A Gemini CLI chat saved as one JSON document.
#include "collector/readers/gemini_qwen.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  static const std::filesystem::path path = "/home/u/.gemini/tmp/abc/chats/session-1.json";
  RecordSink sink = fuzz::open_sink();
  read_gemini_chat(path, fuzz::text_of(data, size), sink);
  return 0;
}
