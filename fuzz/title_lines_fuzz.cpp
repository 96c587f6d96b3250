// A line of a session file read by each title rule, through simdjson where it takes the line,
// against the same rule over the line parsed whole. One parser reads every input, as it reads the
// lines of a search one after another. Also the literal search the rules run first, against
// string_view::find: for their own literals in the line, and for a literal the input gives itself
// (its first byte says how many of the following bytes it takes) in the bytes after it.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "collector/insights/title_lines.hpp"
#include "collector/insights/titles.hpp"
#include "fuzz_input.hpp"

namespace {

void check_literal(std::string_view line, std::string_view literal) {
  if (vigil::contains_literal(line, literal) != (line.find(literal) != std::string_view::npos)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  static TitleLineParser parser;
  const std::string_view line = fuzz::text_of(data, size);
  constexpr std::array rules = {TitleRule::claude_prompt, TitleRule::codex_prompt, TitleRule::custom_title,
                                TitleRule::ai_title,      TitleRule::summary,      TitleRule::description};
  for (const TitleRule rule : rules) {
    if (read_title_rule(parser, rule, line) != read_title_rule_whole(rule, line)) std::abort();
  }
  for (const std::string_view literal : {R"("custom-title")", R"("ai-title")", R"("summary")"}) {
    check_literal(line, literal);
  }
  if (!line.empty()) {
    const std::string_view rest = line.substr(1);
    const std::size_t wanted = static_cast<unsigned char>(line.front()) % 24;
    const std::string_view literal = rest.substr(0, std::min(wanted, rest.size()));
    check_literal(rest.substr(literal.size()), literal);
  }
  return 0;
}
