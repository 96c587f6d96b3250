// A VS Code Copilot Chat session file, read whole; and the file URIs its workspace names.
#include "collector/readers/copilot.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  static const std::filesystem::path path = "/nonexistent/workspaceStorage/abc/chatSessions/s-1.json";
  const std::string_view text = fuzz::text_of(data, size);
  RecordSink sink = fuzz::open_sink();
  read_vscode_chat_session(path, text, sink);
  (void)decode_file_uri(text);
  return 0;
}
