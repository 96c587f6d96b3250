// A Cline (Roo Code, Kilo Code) task's "ui_messages.json", read whole.
#include "collector/readers/cline.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  static const std::filesystem::path path =
      "/home/u/.config/Code/User/globalStorage/x/tasks/t-1/ui_messages.json";
  RecordSink sink = fuzz::open_sink();
  read_cline_task(path, fuzz::text_of(data, size), sink);
  return 0;
}
