// An Amp thread file, read whole.
#include "collector/readers/amp.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  // Built once and kept across inputs; it is passed beside the bytes, not read from.
  static const std::filesystem::path path = "/home/u/.local/share/amp/threads/T-1.json";
  RecordSink sink = fuzz::open_sink();
  // The whole input is handed over as the file's text, unsplit.
  read_amp_thread(path, fuzz::text_of(data, size), sink);
  return 0;
}
