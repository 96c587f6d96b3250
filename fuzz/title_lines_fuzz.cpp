// A line of a session file read by each title rule, through simdjson where it takes the line,
// against the same rule over the line parsed whole. One parser reads every input, as it reads the
// lines of a search one after another.
#include <array>
#include <cstdlib>

#include "collector/insights/title_lines.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  static TitleLineParser parser;
  const std::string_view line = fuzz::text_of(data, size);
  constexpr std::array rules = {TitleRule::claude_prompt, TitleRule::codex_prompt, TitleRule::custom_title,
                                TitleRule::ai_title,      TitleRule::summary,      TitleRule::description};
  for (const TitleRule rule : rules) {
    if (read_title_rule(parser, rule, line) != read_title_rule_whole(rule, line)) std::abort();
  }
  return 0;
}
