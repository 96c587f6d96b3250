// A line of Codex's thread index, read member by member, against the same line parsed whole.
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "collector/insights/json_line.hpp"
#include "collector/insights/titles.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  const std::string_view line = fuzz::text_of(data, size);
  const auto read = read_thread_index_line(line);
  const auto whole = insights::parse_json_line(line);
  // The member-by-member reader and the whole parse must agree on whether the line is a record at
  // all; any disagreement aborts, which the fuzzer reports as a crash.
  if (read.has_value() != whole.has_value()) std::abort();
  if (!whole) return 0;
  // Both sides must lack the member, or both must have it with equal text.
  const auto same = [&](const std::optional<std::string>& got, std::string_view key) {
    const auto want = insights::text_member(*whole, key);
    return got.has_value() == want.has_value() && (!got || *got == *want);
  };
  if (!same(read->id, "id") || !same(read->thread_name, "thread_name")) std::abort();
  return 0;
}
