// An OpenCode message record: as a file of its own, and as the database's JSON column with the
// row's own id and session.
#include "collector/readers/opencode.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  const std::string_view text = fuzz::text_of(data, size);
  RecordSink sink = fuzz::open_sink();
  read_opencode_message_file(text, sink);
  RecordSink row_sink = fuzz::open_sink();
  parse_opencode_message(text, "msg_row", "ses_row", row_sink);
  return 0;
}
