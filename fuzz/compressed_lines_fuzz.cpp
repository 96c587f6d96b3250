// The readers of zstd-compressed session files: the input compressed as one frame, or as two
// frames split at a point the input chooses, and read back both by the scan's line reader and by
// the views' session-file reader. Each must hand over exactly the input's lines: the scan's its
// complete lines (a carriage return before the line feed dropped), the views' every piece between
// line feeds as it is, the last one too when it is not empty.
#include <zstd.h>

#include <string>

#include "collector/insights/session_file.hpp"
#include "collector/reader.hpp"
#include "fuzz_input.hpp"

namespace {

std::string compressed(std::string_view text) {
  const std::size_t split = text.empty() ? 0 : static_cast<unsigned char>(text[0]) % (text.size() + 1);
  std::string out;
  for (const std::string_view part : {text.substr(0, split), text.substr(split)}) {
    if (part.empty() && !out.empty()) continue;
    std::string frame(ZSTD_compressBound(part.size()), '\0');
    const std::size_t n = ZSTD_compress(frame.data(), frame.size(), part.data(), part.size(), 1);
    VIGIL_FUZZ_CHECK(!ZSTD_isError(n));
    out.append(frame, 0, n);
  }
  return out;
}

// The scan's lines: complete ones only, without the line feed and one carriage return before it.
std::string complete_lines(std::string_view text) {
  std::string out;
  const std::size_t last = text.rfind('\n');
  if (last == std::string_view::npos) return out;
  vigil::fuzz::for_each_line(text.substr(0, last + 1), [&](std::string_view line) {
    out.append(line);
    out.push_back('\n');
  });
  return out;
}

// The views' lines: split at every line feed, carriage returns kept, a last piece when not empty.
std::string session_lines(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    out.append(text.substr(0, feed));
    out.push_back('\n');
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  static const test::TempDir folder;
  static const std::filesystem::path path = folder.path() / "rollout.jsonl.zst";
  const std::string_view text = fuzz::text_of(data, size);
  test::write_file(path, compressed(text));

  auto file = open_source_file(path);
  VIGIL_FUZZ_CHECK(file.has_value());
  std::string scanned;
  const auto progress = read_lines(*file, 0, true, std::uint64_t{1} << 40,
                                   steady_now() + std::chrono::hours(1), [&](std::string_view line) {
                                     scanned.append(line);
                                     scanned.push_back('\n');
                                   });
  VIGIL_FUZZ_CHECK(progress.has_value() && progress->at_end);
  VIGIL_FUZZ_CHECK(scanned == complete_lines(text));

  auto lines = open_session_file(path);
  VIGIL_FUZZ_CHECK(lines.has_value());
  std::string viewed;
  while (const auto line = lines->next()) {
    viewed.append(*line);
    viewed.push_back('\n');
  }
  VIGIL_FUZZ_CHECK(!lines->incomplete());
  VIGIL_FUZZ_CHECK(viewed == session_lines(text));
  return 0;
}
