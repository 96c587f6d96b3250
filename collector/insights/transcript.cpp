/*
 * Builds a session's transcript, an ordered list of turns with token usage and cost, from a Claude
 * Code or Codex session file. build_transcript opens the file and picks a reader for the tool.
 * read_turns then passes every line that matches the tool's regex prefilter and parses as a JSON
 * object to that reader's line(), together with the line's timestamp. The readers add turns
 * through push_turn, which caps both the number of turns and each text's bytes and sets
 * `truncated` when either cap cuts. They attach usage through set_turn_usage, which also prices
 * it. ClaudeTurns gives a message's usage to the first turn the message made, while CodexTurns
 * gives each token-count event to the latest unpaid assistant or tool-call turn.
 */
#include "collector/insights/transcript.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "base/time.hpp"
#include "collector/insights/json_line.hpp"
#include "collector/insights/session_file.hpp"
#include "collector/insights/text.hpp"
#include "collector/regex.hpp"
#include "collector/tokens.hpp"

namespace vigil {
namespace {

using insights::member;
using insights::parse_json_line;
using insights::text_member;

// The limit handed to collapse_and_cut for every tool-call summary that tool_input_summary makes.
constexpr std::size_t kSummaryChars = 300;

// Line types that can make a turn; every other line is passed over without being parsed.
const Regex& claude_prefilter() {
  // The literal has no spaces around the colon and may match anywhere in the line, even inside
  // nested content; line() still dispatches only on the top-level "type".
  static const Regex pattern(R"re("type":"(user|assistant|system)")re");
  return pattern;
}
const Regex& codex_prefilter() {
  // turn_context lines make no turn themselves but must pass, since they carry the model that
  // later turns and usage use.
  static const Regex pattern(R"re("type":"(turn_context|event_msg|response_item)")re");
  return pattern;
}

// A count as written: an integer within 64-bit signed; anything else (missing, fractional, not a
// number, too large) is 0.
std::int64_t written_count_of(const Json* object, std::string_view key) {
  // A missing object or a missing member both give 0.
  const Json* value = object != nullptr ? member(*object, key) : nullptr;
  if (value == nullptr) {
    return 0;
  }
  // An unsigned value above the signed maximum, e.g. 2^63, gives 0 rather than wrapping to a
  // negative.
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    return n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? static_cast<std::int64_t>(n)
               : 0;
  }
  if (value->is_number_integer()) {
    // Negative integers pass through here; only count_of clamps them, so cache-write figures reach
    // set_cache_writes as written.
    return value->get<std::int64_t>();
  }
  return 0;
}

// A token count: a non-negative integer; a negative one counts as 0 too.
std::int64_t count_of(const Json* object, std::string_view key) {
  return at_least_zero(written_count_of(object, key));
}

std::string compact(const Json& value) {
  // The dump is on one line (indent -1), and invalid UTF-8 is replaced instead of throwing.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Blank texts make no turn, whatever their kind; a text that is kept stays as it is, untrimmed.
std::optional<std::size_t> push_text_turn(Transcript& t, std::optional<std::int64_t> at, TurnKind kind,
                                          std::string text, std::optional<std::string> model,
                                          std::optional<std::string> tool_name) {
  if (is_blank(text)) {
    return std::nullopt;
  }
  // push_turn can still refuse at kMaxTurns, so a non-blank text may also yield no index.
  return push_turn(t, at, kind, std::move(text), std::move(model), std::move(tool_name));
}

std::optional<std::string> non_empty(std::optional<std::string_view> text) {
  // An empty model text counts as no model, so turns never carry "".
  if (!text || text->empty()) {
    return std::nullopt;
  }
  return std::string(*text);
}

// Claude Code transcript lines. One API message may be written over several lines (one per
// content block), each repeating the message's usage; the usage belongs to one turn only.
class ClaudeTurns {
 public:
  // Holds references: the transcript and the price list must outlive the reader.
  ClaudeTurns(Transcript& transcript, const PriceList& prices) : t_(transcript), prices_(prices) {}

  void line(const Json& line, std::optional<std::int64_t> at) {
    // Reset per line so that a message's usage is never tied to a turn made by an earlier line.
    first_added_.reset();
    const auto type = text_member(line, "type");
    if (type == "system") {
      system(line, at);
    } else if (type == "user") {
      user(line, at);
    } else if (type == "assistant") {
      assistant(line, at);
    }
  }

 private:
  // A blank text makes no turn; the line's first turn is the one that may own its usage.
  void add(std::optional<std::int64_t> at, TurnKind kind, std::string text,
           std::optional<std::string> model = std::nullopt,
           std::optional<std::string> tool_name = std::nullopt) {
    const auto index = push_text_turn(t_, at, kind, std::move(text), std::move(model), std::move(tool_name));
    if (index && !first_added_) {
      first_added_ = index;
    }
  }

  void system(const Json& line, std::optional<std::int64_t> at) {
    std::string text;
    // A content text wins over the compact-boundary label; a system line with neither yields empty
    // text, which add drops.
    if (const auto content = text_member(line, "content")) {
      text = *content;
    } else if (text_member(line, "subtype") == "compact_boundary") {
      text = "Conversation compacted";
    }
    add(at, TurnKind::system, std::move(text));
  }

  void user(const Json& line, std::optional<std::int64_t> at) {
    // Meta user lines make no turns at all.
    if (const Json* meta = member(line, "isMeta"); meta != nullptr && *meta == true) {
      return;
    }
    const Json* message = member(line, "message");
    const Json* content = message != nullptr ? member(*message, "content") : nullptr;
    if (content == nullptr) {
      return;
    }
    if (content->is_string()) {
      add(at, TurnKind::user, content->get_ref<const std::string&>());
      return;
    }
    if (!content->is_array()) {
      return;
    }
    for (const Json& block : *content) {
      const auto type = text_member(block, "type");
      // The name comes from an earlier assistant tool_use with the same id; a result with an
      // unknown id gets no tool name.
      if (type == "tool_result") {
        std::optional<std::string> tool_name;
        if (const auto id = text_member(block, "tool_use_id")) {
          if (const auto it = tool_names_.find(std::string(*id)); it != tool_names_.end()) {
            tool_name = it->second;
          }
        }
        const Json* result = member(block, "content");
        // A result without content becomes empty text and so makes no turn.
        add(at, TurnKind::tool_result, tool_result_text(result != nullptr ? *result : Json()), std::nullopt,
            std::move(tool_name));
      } else if (type == "image") {
        add(at, TurnKind::user, "[image]");
      } else if (type == "text") {
        if (const auto text = text_member(block, "text")) {
          add(at, TurnKind::user, std::string(*text));
        }
      }
    }
  }

  void assistant(const Json& line, std::optional<std::int64_t> at) {
    const Json* message = member(line, "message");
    if (message == nullptr) {
      return;
    }
    const auto model = non_empty(text_member(*message, "model"));
    if (const Json* content = member(*message, "content"); content != nullptr && content->is_array()) {
      for (const Json& block : *content) {
        const auto type = text_member(block, "type");
        if (type == "text") {
          if (const auto text = text_member(block, "text")) {
            add(at, TurnKind::assistant, std::string(*text), model);
          }
        } else if (type == "tool_use") {
          // Every call is named, with "tool" used when no name is given; a repeated id takes the
          // latest name.
          const std::string name(text_member(block, "name").value_or("tool"));
          if (const auto id = text_member(block, "id")) {
            tool_names_.insert_or_assign(std::string(*id), name);
          }
          // A call whose input sums up to nothing makes no turn (and so owns no usage); its results
          // still carry its name.
          const Json* input = member(block, "input");
          add(at, TurnKind::tool_call, tool_input_summary(input != nullptr ? *input : Json()), model, name);
        }
      }
    }
    // Runs even when this line made no turn, so a message's later line that does make one can
    // still claim the usage.
    usage(*message);
  }

  void usage(const Json& message) {
    const Json* usage = member(message, "usage");
    if (usage == nullptr) {
      return;
    }
    // The first line of a message that made a turn owns the message's usage; messages without an
    // id share the empty key.
    auto [entry, _] = owners_.try_emplace(std::string(text_member(message, "id").value_or("")));
    if (!entry->second) {
      entry->second = first_added_;
    }
    if (!entry->second) {
      return;
    }
    TokenCounts counts;
    counts.input = count_of(usage, "input_tokens");
    counts.output = count_of(usage, "output_tokens");
    counts.cache_read = count_of(usage, "cache_read_input_tokens");
    // Split as the stored usage is, so the turn's cost and the session's cost agree.
    std::optional<CacheWriteSplit> split;
    // The split is used only when cache_creation is an object; otherwise the total alone goes to
    // set_cache_writes.
    if (const Json* object = member(*usage, "cache_creation"); object != nullptr && object->is_object()) {
      split = CacheWriteSplit{written_count_of(object, "ephemeral_5m_input_tokens"),
                              written_count_of(object, "ephemeral_1h_input_tokens")};
    }
    set_cache_writes(counts, written_count_of(usage, "cache_creation_input_tokens"),
                     split ? &*split : nullptr);
    set_turn_usage(t_, *entry->second, "claude_code", text_member(message, "model").value_or(""), counts,
                   prices_);
  }

  Transcript& t_;
  const PriceList& prices_;
  std::unordered_map<std::string, std::string> tool_names_;             // tool-use id → tool name
  std::unordered_map<std::string, std::optional<std::size_t>> owners_;  // message id → owner turn
  std::optional<std::size_t> first_added_;                              // of the current line
};

// Codex rollout lines: the model comes from the latest turn context, usage from token-count
// events that follow the turns they paid for.
class CodexTurns {
 public:
  // Holds references: the transcript and the price list must outlive the reader.
  CodexTurns(Transcript& transcript, const PriceList& prices) : t_(transcript), prices_(prices) {}

  void line(const Json& line, std::optional<std::int64_t> at) {
    // A line without a payload is ignored whatever its type, turn_context included.
    const Json* payload = member(line, "payload");
    if (payload == nullptr) {
      return;
    }
    const auto type = text_member(line, "type");
    const auto kind = text_member(*payload, "type");
    if (type == "turn_context") {
      // A context without a model leaves the previous model in place.
      if (const auto model = text_member(*payload, "model")) {
        model_ = *model;
      }
    } else if (type == "event_msg") {
      event(*payload, kind, at);
    } else if (type == "response_item") {
      response_item(*payload, kind, at);
    }
  }

 private:
  std::optional<std::string> model() const { return non_empty(model_); }

  void event(const Json& payload, std::optional<std::string_view> kind, std::optional<std::int64_t> at) {
    if (kind == "user_message" || kind == "agent_message") {
      if (const auto text = text_member(payload, "message")) {
        if (kind == "user_message") {
          // User turns carry no model.
          push_text_turn(t_, at, TurnKind::user, std::string(*text), std::nullopt, std::nullopt);
        } else {
          push_text_turn(t_, at, TurnKind::assistant, std::string(*text), model(), std::nullopt);
        }
      }
    } else if (kind == "token_count") {
      token_count(payload);
    }
  }

  void response_item(const Json& payload, std::optional<std::string_view> kind,
                     std::optional<std::int64_t> at) {
    // Calls without a name are named "shell" for local shell calls and "tool" for the rest.
    if (kind == "function_call" || kind == "custom_tool_call" || kind == "local_shell_call") {
      const std::string name(
          text_member(payload, "name").value_or(kind == "local_shell_call" ? "shell" : "tool"));
      if (const auto call_id = text_member(payload, "call_id")) {
        tool_names_.insert_or_assign(std::string(*call_id), name);
      }
      const Json* input = nullptr;
      // The first of these members that is present is used as the call's input.
      for (const char* key : {"arguments", "input", "action"}) {
        if ((input = member(payload, key)) != nullptr) {
          break;
        }
      }
      push_text_turn(t_, at, TurnKind::tool_call, tool_input_summary(input != nullptr ? *input : Json()),
                     model(), name);
    } else if (kind == "function_call_output" || kind == "custom_tool_call_output") {
      std::optional<std::string> tool_name;
      if (const auto call_id = text_member(payload, "call_id")) {
        if (const auto it = tool_names_.find(std::string(*call_id)); it != tool_names_.end()) {
          tool_name = it->second;
        }
      }
      push_text_turn(t_, at, TurnKind::tool_result, output_text(payload), std::nullopt, std::move(tool_name));
    }
  }

  // Codex often wraps a tool's output as a JSON text {"output": ..., "metadata": ...}.
  static std::string output_text(const Json& payload) {
    const Json* output = member(payload, "output");
    if (output == nullptr) {
      return tool_result_text(Json());
    }
    if (output->is_string()) {
      // A text output that parses as JSON with a text "output" member gives that inner text; any
      // other output goes whole to tool_result_text.
      if (const auto inner = parse_json_line(output->get_ref<const std::string&>())) {
        if (const auto text = text_member(*inner, "output")) {
          return std::string(*text);
        }
      }
    }
    return tool_result_text(*output);
  }

  void token_count(const Json& payload) {
    const Json* info = member(payload, "info");
    const Json* last = info != nullptr ? member(*info, "last_token_usage") : nullptr;
    if (last == nullptr) {
      return;
    }
    const std::int64_t input = count_of(last, "input_tokens");
    // Cached tokens are clamped to the input, so the uncached remainder never goes negative: input
    // 100 with 150 cached gives cache_read 100 and input 0.
    const std::int64_t cached = std::min(count_of(last, "cached_input_tokens"), input);
    TokenCounts counts;
    counts.input = input - cached;
    counts.cache_read = cached;
    counts.output = count_of(last, "output_tokens");
    // The usage pays for the latest assistant or tool-call turn that has none yet.
    for (std::size_t i = t_.turns.size(); i-- > 0;) {
      const Turn& turn = t_.turns[i];
      if ((turn.kind == TurnKind::assistant || turn.kind == TurnKind::tool_call) && !turn.tokens) {
        set_turn_usage(t_, i, "codex", model_, counts, prices_);
        return;
      }
    }
  }

  Transcript& t_;
  const PriceList& prices_;
  std::unordered_map<std::string, std::string> tool_names_;  // call id → tool name
  std::string model_;
};

template <class Reader>
void read_turns(SessionLines& lines, const Regex& prefilter, Reader& reader, Transcript& transcript) {
  RegexMatch wanted(prefilter);
  while (const auto line = lines.next()) {
    // A line past the turn limit may hold more turns: stop reading and say so.
    if (transcript.turns.size() >= kMaxTurns) {
      transcript.truncated = true;
      return;
    }
    if (!wanted.find(*line, 0)) {
      continue;
    }
    const auto value = parse_json_line(*line);
    // Lines that do not parse or are not objects are skipped silently.
    if (!value || !value->is_object()) {
      continue;
    }
    reader.line(*value, line_timestamp(*value));
  }
  // A reader that could not go through the whole file also marks the transcript truncated.
  if (lines.incomplete()) {
    transcript.truncated = true;
  }
}

}  // namespace

bool keeps_transcripts(std::string_view tool) {
  return tool == "claude_code" || tool == "codex";
}

Result<Transcript> build_transcript(std::string_view tool, const std::filesystem::path& path,
                                    const PriceList& prices) {
  Transcript transcript;
  // Other tools get an empty transcript, not an error.
  if (!keeps_transcripts(tool)) {
    return transcript;
  }
  auto lines = open_session_file(path);
  if (!lines) {
    // A file that cannot be opened is an I/O error, not an empty transcript.
    return fail(ErrorKind::io, "This session's file couldn't be read.");
  }
  if (tool == "claude_code") {
    ClaudeTurns reader(transcript, prices);
    read_turns(*lines, claude_prefilter(), reader, transcript);
  } else {
    CodexTurns reader(transcript, prices);
    read_turns(*lines, codex_prefilter(), reader, transcript);
  }
  return transcript;
}

std::optional<std::size_t> push_turn(Transcript& transcript, std::optional<std::int64_t> at, TurnKind kind,
                                     std::string text, std::optional<std::string> model,
                                     std::optional<std::string> tool_name) {
  // At the cap the turn is refused and the transcript is marked truncated.
  if (transcript.turns.size() >= kMaxTurns) {
    transcript.truncated = true;
    return std::nullopt;
  }
  // The text is kept, shortened to kMaxTurnTextBytes; the cut only marks the transcript.
  if (truncate_text(text, kMaxTurnTextBytes)) {
    transcript.truncated = true;
  }
  // Tokens and cost stay empty until set_turn_usage fills them.
  transcript.turns.push_back(Turn{at, kind, std::move(text), std::move(model), std::move(tool_name), {}, {}});
  return transcript.turns.size() - 1;
}

void set_turn_usage(Transcript& transcript, std::size_t index, std::string_view tool, std::string_view model,
                    const TokenCounts& counts, const PriceList& prices) {
  // at() throws on an index that names no turn.
  Turn& turn = transcript.turns.at(index);
  const auto unsigned_count = [](std::int64_t n) {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(n, 0));
  };
  // Negative counts are shown as 0, and the two cache-write figures are summed into one.
  turn.tokens =
      TurnTokens{unsigned_count(counts.input), unsigned_count(counts.output),
                 unsigned_count(counts.cache_read), unsigned_count(counts.cw5) + unsigned_count(counts.cw1h)};
  // The price is worked out from the counts as given, not from the clamped figures.
  turn.cost_usd = price_turn(prices, tool, model, counts);
}

std::string_view turn_kind_name(TurnKind kind) {
  switch (kind) {
    case TurnKind::user:
      return "user";
    case TurnKind::assistant:
      return "assistant";
    case TurnKind::system:
      return "system";
    case TurnKind::tool_call:
      return "tool_call";
    case TurnKind::tool_result:
      return "tool_result";
  }
  // Reached only for a value outside the enumerators.
  return "system";
}

std::string tool_input_summary(const Json& input) {
  std::optional<Json> parsed;
  const Json* value = &input;
  std::string text;
  bool have_text = false;
  // A text input is read as JSON first, as call arguments are JSON text; a text that does not
  // parse is summarised as it is.
  if (input.is_string()) {
    parsed = parse_json_line(input.get_ref<const std::string&>());
    if (parsed) {
      value = &*parsed;
    } else {
      text = input.get_ref<const std::string&>();
      have_text = true;
    }
  }
  if (!have_text && value->is_object()) {
    // The first listed key that holds a text, or an array with at least one text, wins; keys
    // holding anything else are passed over. Example: {"command":["ls","-la",3]} gives "ls -la".
    for (const char* key :
         {"command", "cmd", "file_path", "path", "pattern", "url", "query", "description", "prompt"}) {
      const Json* m = member(*value, key);
      if (m == nullptr) {
        continue;
      }
      if (m->is_string()) {
        text = m->get_ref<const std::string&>();
        have_text = true;
        break;
      }
      if (m->is_array() && std::any_of(m->begin(), m->end(), [](const Json& e) { return e.is_string(); })) {
        for (const Json& element : *m) {
          if (element.is_string()) {
            if (have_text) {
              text += ' ';
            }
            text += element.get_ref<const std::string&>();
            have_text = true;
          }
        }
        break;
      }
    }
  }
  if (!have_text) {
    // With no usable key the whole value is compacted, e.g. {"x":1} becomes the text {"x":1}.
    text = compact(*value);
  }
  return collapse_and_cut(text, kSummaryChars);
}

std::string tool_result_text(const Json& content) {
  if (content.is_null()) {
    return {};
  }
  if (content.is_string()) {
    return content.get<std::string>();
  }
  if (!content.is_array()) {
    return compact(content);
  }
  std::string text;
  bool first = true;
  // Only text blocks with a text and image blocks count, joined by newlines:
  // [{"type":"text","text":"a"},{"type":"image"}] gives "a\n[image]".
  for (const Json& block : content) {
    std::optional<std::string_view> piece;
    const auto type = text_member(block, "type");
    if (type == "text") {
      piece = text_member(block, "text");
    } else if (type == "image") {
      piece = "[image]";
    }
    if (piece) {
      if (!first) {
        text += '\n';
      }
      text += *piece;
      first = false;
    }
  }
  return text;
}

std::optional<std::int64_t> line_timestamp(const Json& line) {
  const Json* ts = member(line, "timestamp");
  if (ts == nullptr) {
    return std::nullopt;
  }
  // Numeric stamps are taken as they are, with no unit change; unsigned values above the signed
  // maximum and fractional numbers give none.
  if (ts->is_number_unsigned()) {
    const auto n = ts->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(n);
  }
  if (ts->is_number_integer()) {
    return ts->get<std::int64_t>();
  }
  if (ts->is_string()) {
    // Text stamps must parse as RFC 3339 and are turned into epoch milliseconds.
    if (const auto t = parse_rfc3339(ts->get_ref<const std::string&>())) {
      return to_unix_ms(*t);
    }
  }
  return std::nullopt;
}

}  // namespace vigil
