#pragma once
// How the title rules read one line of a session file: the first prompt of a Claude Code or Codex
// transcript's head, the titles and summaries Claude Code writes into a transcript, a sub-agent's
// description. A first search reads such lines from thousands of files, and parsing each whole
// into a JSON value was the largest share of its work; a line simdjson takes is read in place
// instead, and any other line is parsed whole as before. Both ways give the same text (the
// title_lines fuzz target holds them to each other).
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vigil {

// Lines are read through simdjson only this deep, well within the depth limit of the whole parse
// (insights::kMaxJsonDepth), so that any line simdjson takes is one the whole parse takes too.
inline constexpr std::size_t kFastJsonDepth = 64;

enum class TitleRule {
  claude_prompt,  // a line's first-prompt title: its message's text content, cleaned (clean_title)
  codex_prompt,   // an event_msg's user_message text, cleaned
  custom_title,   // the non-blank "customTitle"
  ai_title,       // the non-blank "aiTitle"
  summary,        // the non-blank "summary" of a line whose "type" is "summary"
  description,    // the non-blank "description" (a sub-agent's meta.json)
};

// The parser the fast reading uses, kept by a caller that reads many lines so that its buffers grow
// once. Used by one thread at a time.
class TitleLineParser {
 public:
  TitleLineParser();
  ~TitleLineParser();
  TitleLineParser(TitleLineParser&&) noexcept;
  TitleLineParser& operator=(TitleLineParser&&) noexcept;

 private:
  struct Impl;
  friend std::optional<std::string> read_title_rule(TitleLineParser&, TitleRule, std::string_view);
  std::unique_ptr<Impl> impl_;
};

// The rule's text in the line; none when the line gives none or is not one JSON value nested at
// most insights::kMaxJsonDepth deep.
std::optional<std::string> read_title_rule(TitleLineParser& parser, TitleRule rule, std::string_view line);

// The same from the line parsed whole (parse_json_line) and nothing else: the reading the one
// above is held to.
std::optional<std::string> read_title_rule_whole(TitleRule rule, std::string_view line);

}  // namespace vigil
