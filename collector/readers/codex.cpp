/*
 * Reads Codex rollout files one JSON line at a time into sessions, usage records, captured content
 * and pull-request links. parse_padded_line needs the first parseable line to be a "session_meta"
 * with a non-empty id, else it rejects the rest of the file, then routes later lines by their
 * "type" and payload "type" to a handler. Cross-line state (session, model, tier, route, last
 * cumulative total, ordinal, pending tool calls) lives in CodexState, which serialize_state and
 * read_codex_state turn into JSON and back; parsers and text buffers live in CodexBuffers::Impl
 * and are reused on every line.
 */
#include "collector/readers/codex.hpp"

#include <fmt/format.h>
#include <simdjson.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "collector/reader.hpp"
#include "collector/readers/padded_buffer.hpp"
#include "collector/readers/text_match.hpp"

namespace vigil {

// Each parse replaces its parser's document, so JSON found inside a string of the line goes to
// nested_parser and the line's elements held by line_parser stay valid. key and text are reused
// outputs that last until the next make_key or joined tool output.
struct CodexBuffers::Impl {
  simdjson::dom::parser line_parser;
  simdjson::dom::parser nested_parser;  // JSON held inside a string of the line
  PaddedBuffer line_buffer;
  PaddedBuffer nested_buffer;
  std::string key;
  std::string text;
};

CodexBuffers::CodexBuffers() : impl_(std::make_unique<Impl>()) {}
CodexBuffers::~CodexBuffers() = default;

namespace {

using simdjson::dom::element;
using Element = std::optional<element>;

static_assert(kJsonPadding >= simdjson::SIMDJSON_PADDING);

constexpr std::string_view kSynthetic = "<synthetic>";

// The final false makes simdjson read the bytes where they lie instead of copying them, which
// relies on every PaddedView having kJsonPadding readable bytes past its size.
bool parse_padded(simdjson::dom::parser& parser, PaddedView view, element& out) {
  return parser.parse(reinterpret_cast<const std::uint8_t*>(view.data), view.size, false).get(out) ==
         simdjson::SUCCESS;
}

// A missing object, a non-object or a missing key all give none, so lookups chain without checks,
// as in member(member(x, "info"), "last_token_usage").
Element member(Element object, std::string_view key) {
  if (!object) return std::nullopt;
  element value;
  if (object->at_key(key).get(value) != simdjson::SUCCESS) return std::nullopt;
  return value;
}

Element pointer(Element root, std::string_view path) {
  if (!root) return std::nullopt;
  element value;
  if (root->at_pointer(path).get(value) != simdjson::SUCCESS) return std::nullopt;
  return value;
}

std::optional<std::string_view> as_text(Element value) {
  if (!value) return std::nullopt;
  std::string_view text;
  if (value->get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
  return text;
}

std::optional<std::string_view> text_member(Element object, std::string_view key) {
  return as_text(member(object, key));
}

std::optional<std::string_view> non_empty(std::optional<std::string_view> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

std::optional<std::string> owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

struct TokenUsage {
  std::int64_t input_tokens = 0;
  std::int64_t cached_input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t reasoning_output_tokens = 0;
  std::int64_t total_tokens = 0;
};

// Any listed member that is not a 64-bit signed integer makes the whole usage unreadable.
std::optional<TokenUsage> read_token_usage(Element value) {
  // Members left out stay 0, but one that is not an int64, such as 1.5 or an unsigned value above
  // the int64 maximum, gives none; so does anything but an object.
  if (!value || !value->is_object()) return std::nullopt;
  TokenUsage usage;
  const std::pair<std::string_view, std::int64_t*> fields[] = {
      {"input_tokens", &usage.input_tokens},   {"cached_input_tokens", &usage.cached_input_tokens},
      {"output_tokens", &usage.output_tokens}, {"reasoning_output_tokens", &usage.reasoning_output_tokens},
      {"total_tokens", &usage.total_tokens},
  };
  for (const auto& [key, out] : fields) {
    const Element field = member(value, key);
    if (!field) continue;
    if (field->get_int64().get(*out) != simdjson::SUCCESS) return std::nullopt;
  }
  return usage;
}

// This order is the order of the five numbers in the saved state's "last_total" array.
CodexTotal total_of(const TokenUsage& u) {
  return {u.input_tokens, u.cached_input_tokens, u.output_tokens, u.reasoning_output_tokens, u.total_tokens};
}

// An object's "command", or its "cmd" only when "command" does not exist: a text as it is, an
// array's texts joined by blanks.
std::string codex_command_text(Element input) {
  if (!input || !input->is_object()) return {};
  Element command = member(input, "command");
  if (!command) command = member(input, "cmd");
  if (!command) return {};
  if (const auto text = as_text(command)) return std::string(*text);
  simdjson::dom::array parts;
  if (command->get_array().get(parts) != simdjson::SUCCESS) return {};
  std::string joined;
  bool first = true;
  // Non-string parts are skipped without leaving a gap; e.g. ["bash", 1, "-lc", "ls"] gives "bash
  // -lc ls".
  for (element part : parts) {
    std::string_view text;
    if (part.get_string().get(text) != simdjson::SUCCESS) continue;
    if (!first) joined.push_back(' ');
    joined.append(text);
    first = false;
  }
  return joined;
}

struct LineContext {
  CodexState& state;
  CodexBuffers::Impl& buffers;
  RecordSink& sink;
  const std::string& session;
  const TsHour& time;
};

// The key is built in the shared buffer, so the returned reference changes on the next call; e.g.
// session "s", middle "c1" and suffix ":call" give "s:c1:call".
const std::string& make_key(LineContext& c, std::string_view middle, std::string_view suffix) {
  c.buffers.key.assign(c.session).append(":").append(middle).append(suffix);
  return c.buffers.key;
}

// A tool's output: its text and whether the tool succeeded.
std::pair<std::string_view, bool> codex_tool_output(LineContext& c, Element output) {
  // The returned text may point into the line's document, the nested parser's document or
  // buffers.text, so it lasts only until the next nested parse or join.
  if (!output) return {{}, true};
  if (const auto text = as_text(output)) {
    element parsed;
    // Text that does not parse as JSON is the output itself; when it parses, "output" is shown and
    // "/metadata/exit_code" decides success, e.g. {"output":"ok","metadata":{"exit_code":1}} gives
    // ("ok", false). With no integer exit code the call counts as succeeded.
    if (!parse_padded(c.buffers.nested_parser, c.buffers.nested_buffer.assign(*text), parsed)) {
      return {*text, true};
    }
    const std::string_view shown = text_member(parsed, "output").value_or(*text);
    const Element exit_code = pointer(parsed, "/metadata/exit_code");
    std::int64_t code = 0;
    if (!exit_code || exit_code->get_int64().get(code) != simdjson::SUCCESS) return {shown, true};
    return {shown, code == 0};
  }
  // An object takes success from a boolean "success" (true when absent or not boolean) and its
  // text from a string "content" or the "\n"-joined "text" members of a "content" array.
  if (!output->is_object()) return {{}, true};
  bool success = true;
  if (const Element flag = member(output, "success")) {
    bool value = true;
    if (flag->get_bool().get(value) == simdjson::SUCCESS) success = value;
  }
  const Element content = member(output, "content");
  if (const auto text = as_text(content)) return {*text, success};
  simdjson::dom::array items;
  if (!content || content->get_array().get(items) != simdjson::SUCCESS) return {{}, success};
  std::string& joined = c.buffers.text;
  joined.clear();
  bool first = true;
  for (element item : items) {
    const auto text = text_member(item, "text");
    if (!text) continue;
    if (!first) joined.push_back('\n');
    joined.append(*text);
    first = false;
  }
  return {joined, success};
}

void session_step(CodexState& state, RecordSink& sink, Element payload,
                  const std::optional<TsHour>& line_time) {
  // The caller has checked that "id" is a non-empty string. The session is set even when no time
  // is found below, so later lines still belong to it though its details stay unfilled.
  state.session = std::string(*text_member(payload, "id"));
  state.route = codex_route(text_member(payload, "model_provider"));
  state.tier = "standard";
  const std::string& session = *state.session;
  sink.reset_sessions.push_back(session);

  // The line's own timestamp wins; the payload's "timestamp" is used only when the line's is
  // missing or unreadable.
  std::optional<TsHour> time = line_time;
  if (!time) {
    if (const auto ts = text_member(payload, "timestamp")) time = ts_hour_from_text(*ts);
  }
  if (!time || !touch_session(sink, session, time->ts)) return;
  SessionInfo& info = session_entry(sink, session);
  info.cwd = owned(non_empty(text_member(payload, "cwd")));
  info.tool_version = owned(non_empty(text_member(payload, "cli_version")));
  info.entrypoint = std::string(codex_entrypoint(text_member(payload, "originator").value_or("")));
  info.branch = owned(as_text(pointer(payload, "/git/branch")));
  info.parent_session_id.reset();
  // The first non-empty text among these three, in this order, becomes the parent; the reset above
  // clears any parent when none is found.
  for (const Element& candidate : {member(payload, "forked_from_id"), member(payload, "parent_thread_id"),
                                   pointer(payload, "/source/subagent/thread_spawn/parent_thread_id")}) {
    if (const auto parent = non_empty(as_text(candidate))) {
      info.parent_session_id = std::string(*parent);
      break;
    }
  }
  // Any value at "/source/subagent", of whatever type, marks a subagent.
  info.is_subagent = pointer(payload, "/source/subagent").has_value();
}

void turn_context(LineContext& c, Element payload) {
  if (!payload || !payload->is_object()) return;
  // Model and tier stay in the state for every later token_count, so usage takes them from the
  // latest turn_context before it. An empty cwd text is stored as it is here.
  if (const auto model = text_member(payload, "model")) c.state.model.assign(*model);
  if (const auto tier = text_member(payload, "service_tier")) c.state.tier.assign(codex_tier(*tier));
  if (const auto cwd = text_member(payload, "cwd")) {
    if (touch_session(c.sink, c.session, c.time.ts)) session_entry(c.sink, c.session).cwd = std::string(*cwd);
  }
}

void tool_call(LineContext& c, Element payload) {
  touch_session(c.sink, c.session, c.time.ts);
  const std::string_view name = text_member(payload, "name").value_or("shell");
  const std::string_view call_id = text_member(payload, "call_id").value_or("");

  Element source;
  // The first of these members that exists is taken, even if it is null or of an unusable type.
  for (std::string_view key : {"arguments", "input", "action"}) {
    if ((source = member(payload, key))) break;
  }
  // A string member usually holds JSON text; when it does not, the text itself is the input.
  Element input = source;
  if (const auto text = as_text(source)) {
    element parsed;
    if (parse_padded(c.buffers.nested_parser, c.buffers.nested_buffer.assign(*text), parsed)) input = parsed;
  }

  const std::string command = codex_command_text(input);
  std::string_view patch = command;
  // The patch is the input when it is a string, else its "input" member, else the command text.
  if (const auto text = as_text(input)) {
    patch = *text;
  } else if (const auto inner = text_member(input, "input")) {
    patch = *inner;
  }
  const std::string added = patch_added_lines(patch);
  if (!added.empty()) push_ai_lines(c.sink, c.session, added);

  const bool pr_call = is_pr_create_command(command) || contains(name, "create_pull_request");
  // A call is remembered only when its result will be needed, for a pull-request link or for
  // capture; without a call_id it can't be matched later.
  if (!call_id.empty() && (pr_call || c.sink.capture)) remember_call(c.state.pending, call_id, name, pr_call);

  if (!c.sink.capture) return;
  std::string compact;
  std::string_view text;
  // Captured text is the raw string of a string source, else the source re-serialized compactly,
  // else empty.
  if (const auto raw = as_text(source)) {
    text = *raw;
  } else if (source) {
    compact = simdjson::to_string(*source);
    text = compact;
  }
  push_content(c.sink, c.session, make_key(c, call_id, ":call"), c.time.ts, kKindToolCall, name, text);
}

void tool_result(LineContext& c, Element payload) {
  const std::string_view call_id = text_member(payload, "call_id").value_or("");
  // Pairs with remember_call through the state's pending calls, which survive serialize_state, so
  // a result may come in a later read than its call; results of unremembered calls are dropped.
  const auto call = take_call(c.state.pending, call_id);
  if (!call) return;
  if (!call->pr_call && !c.sink.capture) return;  // the text would be dropped unread
  const auto [text, success] = codex_tool_output(c, member(payload, "output"));
  if (call->pr_call && success) {
    if (auto link = pr_link_with_evidence(c.session, text)) c.sink.pr_links.push_back(std::move(*link));
  }
  push_content(c.sink, c.session, make_key(c, call_id, ":result"), c.time.ts, kKindToolResult, call->name,
               text);
}

void token_count(LineContext& c, Element payload) {
  const Element info = member(payload, "info");
  // Without a readable "last_token_usage" the event counts for nothing, not even the ordinal; a
  // missing or unreadable total only skips the repeat check.
  const auto last = read_token_usage(member(info, "last_token_usage"));
  if (!last) return;
  if (const auto total = read_token_usage(member(info, "total_token_usage"))) {
    const CodexTotal numbers = total_of(*total);
    // Codex repeats the event when nothing new was used; the cumulative total gives that away.
    if (c.state.last_total == numbers) return;
    c.state.last_total = numbers;
  }
  // The ordinal rises for each counted event, even ones then dropped for lacking a real model or a
  // session touch.
  c.state.ordinal += 1;
  if (c.state.model.empty() || c.state.model == kSynthetic) return;
  if (!touch_session(c.sink, c.session, c.time.ts)) return;

  // Negatives become 0, cached is capped at input and reasoning at output; e.g. input 100, cached
  // 150, output 20, reasoning 30 give input 0, cache_read 100, output 20, reasoning 20.
  const std::int64_t input = std::max<std::int64_t>(last->input_tokens, 0);
  const std::int64_t cached = std::min(std::max<std::int64_t>(last->cached_input_tokens, 0), input);
  const std::int64_t output = std::max<std::int64_t>(last->output_tokens, 0);
  UsageRecord rec;
  // The ordinal is zero-padded to nine digits, e.g. "s:000000042", so a session's keys sort in
  // event order while it stays below a billion.
  rec.key = fmt::format("{}:{:09}", c.session, c.state.ordinal);
  rec.session_id = c.session;
  rec.ts = c.time.ts;
  rec.hour = c.time.hour;
  rec.model = c.state.model;
  // Tier and route are narrowed again because both may come from a stored state; a route outside
  // the three known ones becomes "unknown".
  rec.tier = codex_tier(c.state.tier);
  const std::string_view route = c.state.route;
  rec.route = route == "openai" || route == "azure" || route == "other" ? route : "unknown";
  rec.tokens.input = input - cached;
  rec.tokens.output = output;
  rec.tokens.cache_read = cached;
  rec.tokens.reasoning = std::min(std::max<std::int64_t>(last->reasoning_output_tokens, 0), output);
  rec.ordinal = c.state.ordinal;
  // The fingerprint mixes the raw input, output and reasoning counts with the capped cached count.
  rec.fp = fmt::format("{}:{}:{}:{}", last->input_tokens, cached, last->output_tokens,
                       last->reasoning_output_tokens);
  c.sink.usage.push_back(std::move(rec));
}

void message(LineContext& c, Element payload, std::string_view suffix, std::string_view kind) {
  touch_session(c.sink, c.session, c.time.ts);
  // The key is the session, the timestamp text and the suffix; a missing "message" text is pushed
  // as empty.
  push_content(c.sink, c.session, make_key(c, c.time.ts, suffix), c.time.ts, kind, std::nullopt,
               text_member(payload, "message").value_or(""));
}

std::optional<std::int64_t> as_i64(const Json& value) {
  // nlohmann stores non-negative integers as unsigned, so those are checked first and refused
  // above the int64 maximum; floats and other types give none.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

CodexFileKind codex_file_kind(std::string_view name) {
  // Only valid UTF-8 names starting with "rollout-" qualify; ".jsonl.zst" does not end with
  // ".jsonl", so the two suffix checks never both match.
  if (!name.starts_with("rollout-") || !simdjson::validate_utf8(name.data(), name.size())) {
    return CodexFileKind::none;
  }
  if (name.ends_with(".jsonl")) return CodexFileKind::lines;
  if (name.ends_with(".jsonl.zst")) return CodexFileKind::compressed_lines;
  return CodexFileKind::none;
}

namespace {

// Reads one line: where it lies, with readable bytes after it, when `in_place`; else a padded copy.
void parse_padded_line(std::string_view raw, bool in_place, CodexState& state, RecordSink& sink) {
  // Once the first accepted line was not a session_meta, every later line of the file is ignored.
  if (state.rejected) return;
  CodexBuffers::Impl& buffers = state.scratch.get().impl();
  // In place, the view claims kJsonPadding bytes past the line, which the caller must have
  // readable; otherwise the line is copied into the padded line buffer.
  const PaddedView view = in_place ? PaddedView{raw.data(), raw.size(), raw.size() + kJsonPadding}
                                   : buffers.line_buffer.assign(raw);
  element root;
  // An unparsable line is skipped without rejecting the file, even before the session is known, so
  // the next line can still be the session_meta.
  if (!parse_padded(buffers.line_parser, view, root)) return;

  const std::string_view type = text_member(root, "type").value_or("");
  const Element payload = member(root, "payload");
  std::optional<TsHour> time;
  if (const auto ts = text_member(root, "timestamp")) time = ts_hour_from_text(*ts);

  if (!state.session) {
    if (type == "session_meta" && payload && payload->is_object() && non_empty(text_member(payload, "id"))) {
      session_step(state, sink, payload, time);
    } else {
      state.rejected = true;
    }
    return;
  }
  // After the session starts, a line without a readable timestamp is skipped whatever its type.
  if (!time) return;
  LineContext c{state, buffers, sink, *state.session, *time};
  if (type == "turn_context") {
    turn_context(c, payload);
  } else if (type == "response_item") {
    const std::string_view item = text_member(payload, "type").value_or("");
    if (item == "function_call" || item == "custom_tool_call" || item == "local_shell_call") {
      tool_call(c, payload);
    } else if (item == "function_call_output" || item == "custom_tool_call_output") {
      tool_result(c, payload);
    }
  } else if (type == "event_msg") {
    const std::string_view event = text_member(payload, "type").value_or("");
    if (event == "token_count") {
      token_count(c, payload);
    } else if (event == "user_message") {
      message(c, payload, ":user", kKindUserPrompt);
    } else if (event == "agent_message") {
      message(c, payload, ":agent", kKindAssistantText);
    } else if (event == "thread_settings_applied") {
      if (const auto tier = as_text(pointer(payload, "/thread_settings/service_tier"))) {
        state.tier.assign(codex_tier(*tier));
      }
    }
  }
}

}  // namespace

void parse_codex_line(std::string_view line, CodexState& state, RecordSink& sink) {
  parse_padded_line(line, false, state, sink);
}

void parse_codex_line_in_place(std::string_view line, CodexState& state, RecordSink& sink) {
  // In-place reads rely on each line being followed by kLineSlack readable bytes, which must cover
  // the parser's padding.
  static_assert(kLineSlack >= kJsonPadding);
  parse_padded_line(line, true, state, sink);
}

std::string serialize_state(const CodexState& state) {
  Json out = Json::object();
  // An unset session or cumulative total is written as null, which read_codex_state accepts as
  // unset.
  out["session"] = state.session ? Json(*state.session) : Json(nullptr);
  out["rejected"] = state.rejected;
  out["model"] = state.model;
  out["tier"] = state.tier;
  out["route"] = state.route;
  out["last_total"] = state.last_total ? Json(*state.last_total) : Json(nullptr);
  out["ordinal"] = state.ordinal;
  out["pending"] = pending_to_json(state.pending);
  return out.dump();
}

std::optional<CodexState> read_codex_state(std::string_view text) {
  const auto object = parse_state_object(text);
  if (!object) return std::nullopt;
  CodexState state;
  // "rejected", the three texts and "ordinal" must be present with the right types; "session" and
  // "last_total" may be missing or null and "pending" may be missing. Any wrong type refuses the
  // whole state.
  const auto rejected = object->find("rejected");
  if (rejected == object->end() || !rejected->is_boolean()) return std::nullopt;
  state.rejected = rejected->get<bool>();
  const std::pair<const char*, std::string*> texts[] = {
      {"model", &state.model}, {"tier", &state.tier}, {"route", &state.route}};
  for (const auto& [key, out] : texts) {
    const auto it = object->find(key);
    if (it == object->end() || !it->is_string()) return std::nullopt;
    *out = it->get<std::string>();
  }
  const auto ordinal = object->find("ordinal");
  if (ordinal == object->end()) return std::nullopt;
  const auto ordinal_value = as_i64(*ordinal);
  if (!ordinal_value) return std::nullopt;
  state.ordinal = *ordinal_value;

  if (const auto session = object->find("session"); session != object->end() && !session->is_null()) {
    if (!session->is_string()) return std::nullopt;
    state.session = session->get<std::string>();
  }
  if (const auto total = object->find("last_total"); total != object->end() && !total->is_null()) {
    // A cumulative total must be exactly five int64 numbers, in total_of's order.
    if (!total->is_array() || total->size() != 5) return std::nullopt;
    CodexTotal numbers{};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      const auto n = as_i64((*total)[i]);
      if (!n) return std::nullopt;
      numbers[i] = *n;
    }
    state.last_total = numbers;
  }
  if (const auto pending = object->find("pending"); pending != object->end()) {
    auto calls = pending_from_json(*pending);
    if (!calls) return std::nullopt;
    state.pending = std::move(*calls);
  }
  return state;
}

std::string_view codex_tier(std::string_view service_tier) {
  // Empty, "auto", "default" and "standard" mean the standard tier; "fast", "batch" and "priority"
  // come back in the list's own spelling; anything else is "unknown".
  for (std::string_view word : {"", "auto", "default", "standard"}) {
    if (equals_lower(service_tier, word)) return "standard";
  }
  for (std::string_view word : {"fast", "batch", "priority"}) {
    if (equals_lower(service_tier, word)) return word;
  }
  return "unknown";
}

std::string_view codex_route(std::optional<std::string_view> model_provider) {
  // A missing provider is "unknown" but a present empty one is "other"; only the exact "openai" is
  // openai.
  if (!model_provider) return "unknown";
  if (*model_provider == "openai") return "openai";
  if (contains_lower(*model_provider, "azure")) return "azure";
  return "other";
}

std::string_view codex_entrypoint(std::string_view originator) {
  // The first match in this order wins, so an originator holding both "sdk" and "cli" gives "sdk".
  if (contains(originator, "vscode")) return "vscode";
  if (contains(originator, "sdk")) return "sdk";
  if (contains(originator, "desktop") || contains(originator, "Desktop")) return "desktop";
  if (contains(originator, "cli") || contains(originator, "exec")) return "cli";
  return "unknown";
}

// Keeps the "+" lines between "*** Begin Patch" and "*** End Patch", without the "+" and skipping
// "+++" headers, each ended with "\n"; e.g. "*** Begin Patch\n+a\n+++ b\n*** End Patch\n+c" gives
// "a\n".
std::string patch_added_lines(std::string_view patch) {
  std::string out;
  bool inside = false;
  while (!patch.empty()) {
    const auto end = patch.find('\n');
    std::string_view line = patch.substr(0, end);
    patch = end == std::string_view::npos ? std::string_view{} : patch.substr(end + 1);
    // A trailing "\r" is removed only from lines followed by "\n", so a final unterminated line
    // keeps it.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("*** Begin Patch")) {
      inside = true;
    } else if (line.starts_with("*** End Patch")) {
      inside = false;
    } else if (inside && line.starts_with('+') && !line.starts_with("+++")) {
      out.append(line.substr(1)).push_back('\n');
    }
  }
  return out;
}

}  // namespace vigil
