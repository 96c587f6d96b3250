// The incremental line reader over an assistant's file, plain and as a zstd stream: each input is
// written to a real file and read through in small steps from where the last read stopped, as the
// scan reads a file that keeps growing. A plain file must give back exactly its complete lines.
#include <string>
#include <vector>

#include "collector/reader.hpp"
#include "fuzz_input.hpp"

namespace {

// The complete lines as the reader hands them over: without the line feed and one carriage
// return before it.
std::string expected_lines(std::string_view text) {
  std::string out;
  const std::size_t last = text.rfind('\n');
  if (last == std::string_view::npos) return out;
  vigil::fuzz::for_each_line(text.substr(0, last + 1), [&](std::string_view line) {
    out.append(line);
    out.push_back('\n');
  });
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  static const test::TempDir folder;
  static const std::filesystem::path path = folder.path() / "rollout.jsonl";
  const std::string_view text = fuzz::text_of(data, size);
  test::write_file(path, text);
  auto file = open_source_file(path);
  VIGIL_FUZZ_CHECK(file.has_value());
  const SteadyTime deadline = steady_now() + std::chrono::hours(1);
  static std::vector<char> buffer;  // shared, as a scan shares it between files

  // Plain, in steps of a budget of 7 bytes.
  std::string lines;
  std::uint64_t offset = 0;
  for (;;) {
    auto progress = read_lines(
        *file, offset, false, 7, deadline,
        [&](std::string_view line) {
          lines.append(line);
          lines.push_back('\n');
        },
        steady_now, &buffer);
    VIGIL_FUZZ_CHECK(progress.has_value());
    VIGIL_FUZZ_CHECK(progress->offset >= offset && progress->offset <= size);
    if (progress->at_end) break;
    VIGIL_FUZZ_CHECK(progress->offset > offset);
    offset = progress->offset;
  }
  VIGIL_FUZZ_CHECK(lines == expected_lines(text));

  // The same bytes as a compressed stream: mostly not zstd, which must fail or read nothing.
  (void)read_lines(
      *file, 0, true, 1 << 20, deadline, [](std::string_view) {}, steady_now, &buffer);
  return 0;
}
