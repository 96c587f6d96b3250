/*
 * Reads one title rule's text out of one session-file line in two ways that give the same text:
 * over the whole parse (Json with member and text_member) and over simdjson's DOM, with one rule
 * function of each kind per TitleRule. read_title_rule first hands the line to the caller's
 * TitleLineParser; when simdjson takes it, rule_fast reads the element in place, and any refused
 * line goes to read_title_rule_whole. The parser's Impl keeps one dom::parser and one padded
 * buffer across lines, so an element it returns lives only until the next parse.
 */
#include "collector/insights/title_lines.hpp"

#include <simdjson.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <utility>

#include "collector/insights/json_line.hpp"
#include "collector/insights/text.hpp"
#include "collector/insights/titles.hpp"

namespace vigil {
namespace {

namespace dom = simdjson::dom;
using insights::member;
using insights::text_member;

// Only absence or white space alone gives none; unlike clean_title, the text is kept untrimmed.
std::optional<std::string> non_blank(std::optional<std::string_view> text) {
  if (!text || is_blank(*text)) {
    return std::nullopt;
  }
  return std::string(*text);
}

// --- The rules over the whole parse.

std::optional<std::string> claude_prompt_whole(const Json& line) {
  // Only a JSON true skips the line; false, a string or any other value of isMeta leaves it read.
  if (const Json* meta = member(line, "isMeta"); meta != nullptr && *meta == true) {
    return std::nullopt;
  }
  const Json* message = member(line, "message");
  const Json* content = message != nullptr ? member(*message, "content") : nullptr;
  if (content == nullptr) {
    return std::nullopt;
  }
  if (content->is_string()) {
    return clean_title(content->get_ref<const std::string&>());
  }
  if (content->is_array()) {
    // Blocks are tried in order, and a block that clean_title turns to none (blank, or starting
    // with "<" or "Caveat:") lets the next text block answer.
    for (const Json& block : *content) {
      if (text_member(block, "type") != "text") {
        continue;
      }
      if (const auto text = text_member(block, "text")) {
        if (auto title = clean_title(*text)) {
          return title;
        }
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> codex_prompt_whole(const Json& line) {
  if (text_member(line, "type") != "event_msg") {
    return std::nullopt;
  }
  const Json* payload = member(line, "payload");
  // Both types must match, an outer event_msg and a payload user_message; a message that is not
  // text gives none.
  if (payload == nullptr || text_member(*payload, "type") != "user_message") {
    return std::nullopt;
  }
  if (const auto message = text_member(*payload, "message")) {
    return clean_title(*message);
  }
  return std::nullopt;
}

std::optional<std::string> rule_whole(TitleRule rule, const Json& line) {
  switch (rule) {
    case TitleRule::claude_prompt:
      return claude_prompt_whole(line);
    case TitleRule::codex_prompt:
      return codex_prompt_whole(line);
    case TitleRule::custom_title:
      return non_blank(text_member(line, "customTitle"));
    case TitleRule::ai_title:
      return non_blank(text_member(line, "aiTitle"));
    case TitleRule::summary:
      if (text_member(line, "type") != "summary") {
        return std::nullopt;
      }
      return non_blank(text_member(line, "summary"));
    case TitleRule::description:
      return non_blank(text_member(line, "description"));
  }
  // Reached only by a value outside the listed enumerators.
  return std::nullopt;
}

// --- The same rules over simdjson's DOM. Members are looked up as the whole parse keeps them: of
// duplicate keys the last.

std::optional<dom::element> member_of(dom::element value, std::string_view key) {
  dom::object object;
  // A value that is not an object has no members, so every lookup on it gives none.
  if (value.get_object().get(object) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  std::optional<dom::element> found;
  // The scan does not stop at the first match, so for {"k":1,"k":2} the answer is 2.
  for (const dom::key_value_pair field : object) {
    if (field.key == key) {
      found = field.value;
    }
  }
  return found;
}

std::optional<std::string_view> text_of(dom::element value, std::string_view key) {
  const auto m = member_of(value, key);
  std::string_view text;
  if (!m || m->get_string().get(text) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  return text;
}

std::optional<std::string> claude_prompt_fast(dom::element line) {
  if (const auto meta = member_of(line, "isMeta")) {
    bool flag = false;
    // A non-boolean isMeta is ignored, as `== true` ignores it in the whole parse.
    if (meta->get_bool().get(flag) == simdjson::SUCCESS && flag) {
      return std::nullopt;
    }
  }
  const auto message = member_of(line, "message");
  const auto content = message ? member_of(*message, "content") : std::nullopt;
  if (!content) {
    return std::nullopt;
  }
  std::string_view text;
  // Content as text is cleaned directly; content as an array goes through its blocks below, and
  // any other kind gives none.
  if (content->get_string().get(text) == simdjson::SUCCESS) {
    return clean_title(text);
  }
  dom::array blocks;
  if (content->get_array().get(blocks) == simdjson::SUCCESS) {
    for (const dom::element block : blocks) {
      if (text_of(block, "type") != "text") {
        continue;
      }
      if (const auto block_text = text_of(block, "text")) {
        if (auto title = clean_title(*block_text)) {
          return title;
        }
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> codex_prompt_fast(dom::element line) {
  if (text_of(line, "type") != "event_msg") {
    return std::nullopt;
  }
  const auto payload = member_of(line, "payload");
  if (!payload || text_of(*payload, "type") != "user_message") {
    return std::nullopt;
  }
  if (const auto message = text_of(*payload, "message")) {
    return clean_title(*message);
  }
  return std::nullopt;
}

std::optional<std::string> rule_fast(TitleRule rule, dom::element line) {
  switch (rule) {
    case TitleRule::claude_prompt:
      return claude_prompt_fast(line);
    case TitleRule::codex_prompt:
      return codex_prompt_fast(line);
    case TitleRule::custom_title:
      return non_blank(text_of(line, "customTitle"));
    case TitleRule::ai_title:
      return non_blank(text_of(line, "aiTitle"));
    case TitleRule::summary:
      if (text_of(line, "type") != "summary") {
        return std::nullopt;
      }
      return non_blank(text_of(line, "summary"));
    case TitleRule::description:
      return non_blank(text_of(line, "description"));
  }
  return std::nullopt;
}

}  // namespace

// One parser and one buffer per TitleLineParser, allocated once in the constructor so later lines
// reuse them.
struct TitleLineParser::Impl {
  dom::parser parser;
  std::string padded;  // the line with simdjson's padding after it
  bool usable = false;

  Impl() {
    // A parser that could not be set up with the lower limit is not used.
    usable = parser.allocate(dom::MINIMAL_DOCUMENT_CAPACITY, kFastJsonDepth) == simdjson::SUCCESS;
  }

  // The line's value when simdjson takes it; valid until the next parse.
  std::optional<dom::element> parse(std::string_view line) {
    if (!usable) {
      return std::nullopt;
    }
    // simdjson may read up to SIMDJSON_PADDING bytes past the input, so the line is copied into a
    // buffer with zeroed room after it; `false` tells parse not to copy it again.
    padded.resize(line.size() + simdjson::SIMDJSON_PADDING);
    std::memcpy(padded.data(), line.data(), line.size());
    std::memset(padded.data() + line.size(), 0, simdjson::SIMDJSON_PADDING);
    dom::element value;
    // Any refusal, deeper nesting than kFastJsonDepth included, gives none and sends the line to
    // the whole parse.
    if (parser.parse(padded.data(), line.size(), false).get(value) != simdjson::SUCCESS) {
      return std::nullopt;
    }
    return value;
  }
};

TitleLineParser::TitleLineParser() : impl_(std::make_unique<Impl>()) {}
TitleLineParser::~TitleLineParser() = default;
TitleLineParser::TitleLineParser(TitleLineParser&&) noexcept = default;
TitleLineParser& TitleLineParser::operator=(TitleLineParser&&) noexcept = default;

std::optional<std::string> read_title_rule(TitleLineParser& parser, TitleRule rule, std::string_view line) {
  // The fast reading's answer stands even when it is none; only a line simdjson refused is parsed
  // again whole.
  if (const auto value = parser.impl_->parse(line)) {
    return rule_fast(rule, *value);
  }
  return read_title_rule_whole(rule, line);
}

std::optional<std::string> read_title_rule_whole(TitleRule rule, std::string_view line) {
  const auto value = insights::parse_json_line(line);
  // A line parse_json_line refuses gives no title for any rule.
  if (!value) {
    return std::nullopt;
  }
  return rule_whole(rule, *value);
}

}  // namespace vigil
