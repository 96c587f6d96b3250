/*
 * Turns Gemini CLI and Qwen Code chat files into session activity, session facts and usage records
 * pushed into a RecordSink. A Gemini chat comes either as one JSON document (read_gemini_chat) or
 * as JSON Lines (parse_gemini_line). Both paths end in gemini_session_head for the chat's head and
 * gemini_message for each message. A Qwen line is a self-contained event, handled whole by
 * parse_qwen_line. Every record key joins the session id and the message's own id, so the same
 * message seen again gives the same key.
 */
#include "collector/readers/gemini_qwen.hpp"

#include <algorithm>

#include "collector/readers/json_doc.hpp"
#include "collector/readers/path_text.hpp"
#include "collector/tokens.hpp"

namespace vigil {

namespace fs = std::filesystem;
using namespace json;

namespace {

// The route given to every usage record these readers push.
constexpr std::string_view kRoute = "other";

// Gives "session:id". For example, session "s1" and id "m7" give "s1:m7". The string is reserved
// to its exact length before the two appends.
std::string record_key(std::string_view session_id, std::string_view id) {
  std::string key;
  key.reserve(session_id.size() + 1 + id.size());
  key.append(session_id).push_back(':');
  key.append(id);
  return key;
}

// The cached part of a prompt, never more than the prompt itself.
std::int64_t cached_part(std::int64_t cached, std::int64_t prompt) {
  // A cached count larger than the prompt is capped at the prompt, so the subtractions from the
  // prompt below stay at or above zero. For example, cached 900 with prompt 600 gives 600.
  return std::min(at_least_zero(cached), at_least_zero(prompt));
}

// Without a readable startTime, nothing is recorded. When touch_session gives false, the session's
// facts are left as they were. The sub-agent flag is rewritten on every call: it is true only for
// kind exactly "subagent".
void gemini_session_head(od::object& chat, std::string_view session_id, RecordSink& sink) {
  const auto start = string_member(chat, "startTime");
  if (!start) return;
  const auto time = ts_hour_from_text(*start);
  if (!time || !touch_session(sink, session_id, time->ts)) return;
  const auto kind = string_member(chat, "kind");
  SessionInfo& session = session_entry(sink, session_id);
  session.entrypoint = "cli";
  session.is_subagent = kind && *kind == "subagent";
}

void gemini_message(od::object& message, std::string_view session_id, RecordSink& sink) {
  // The session is touched before the id and tokens are checked, so a message without counts still
  // marks activity at its hour. touch_session's result is not used here.
  auto time = ts_hour_member(message, "timestamp");
  if (!time) return;
  touch_session(sink, session_id, time->ts);

  const auto id = string_member(message, "id");
  if (!id) return;
  const std::string_view model = string_member(message, "model").value_or("");
  auto tokens_value = member(message, "tokens");
  // A message without a tokens member gives no record. One whose tokens value is not an object
  // still gives a record, with the counts PushCounts starts with.
  if (!tokens_value) return;
  PushCounts counts;
  if (auto tokens = as_object(*tokens_value)) {
    // Gemini's input includes the cached part, so input keeps only the uncached prompt plus tool
    // tokens, and thoughts are added to output. For example, input 1000, cached 400, tool 50,
    // output 200 and thoughts 30 give input 650, output 230, cache_read 400 and reasoning 30.
    const std::int64_t in = count_member(*tokens, "input");
    const std::int64_t cached = cached_part(count_member(*tokens, "cached"), in);
    const std::int64_t thoughts = count_member(*tokens, "thoughts");
    counts.input = sat_add(in - cached, count_member(*tokens, "tool"));
    counts.output = sat_add(count_member(*tokens, "output"), thoughts);
    counts.cache_read = cached;
    counts.reasoning = thoughts;
  }
  push_usage(sink, session_id, record_key(session_id, *id), std::move(*time), model, kRoute, counts);
}

// Reading stops at the first element that cannot be read; records pushed before it stay. Elements
// that are not objects are skipped.
void gemini_messages(od::array& messages, std::string_view session_id, RecordSink& sink) {
  for (auto item : messages) {
    od::value element;
    if (std::move(item).get(element) != simdjson::SUCCESS) return;
    if (auto message = as_object(element)) gemini_message(*message, session_id, sink);
  }
}

}  // namespace

// For example, ".../chats/session-abc.jsonl" is read by lines and ".../chats/session-abc.json"
// whole. A "session-" file in any other folder is not read.
ChatFileKind gemini_file_kind(const fs::path& path) {
  const auto name = file_name_text(path);
  if (!name || name->size() < 8 || !name->starts_with("session-")) return ChatFileKind::none;
  if (ancestor_name(path, 1) != "chats") return ChatFileKind::none;
  if (name->ends_with(".jsonl")) return ChatFileKind::lines;
  if (name->ends_with(".json")) return ChatFileKind::whole_file;
  return ChatFileKind::none;
}

// Qwen keeps chats one or two folders below "chats", so both the parent and the grandparent are
// tried.
ChatFileKind qwen_file_kind(const fs::path& path) {
  if (extension_bytes(path) != "jsonl") return ChatFileKind::none;
  if (ancestor_name(path, 1) == "chats" || ancestor_name(path, 2) == "chats") return ChatFileKind::lines;
  return ChatFileKind::none;
}

void read_gemini_chat(const fs::path& path, std::string_view bytes, RecordSink& sink) {
  JsonReader reader;
  auto* doc = reader.open(bytes);
  if (!doc) return;
  auto chat = root_object(*doc);
  // A valid document that is not an object has neither a head nor messages.
  if (!chat) return;
  // Without a string sessionId, the file's stem names the session.
  const std::string session_id = session_id_member(*chat, "sessionId", path);
  gemini_session_head(*chat, session_id, sink);
  if (auto messages = array_member(*chat, "messages")) gemini_messages(*messages, session_id, sink);
}

// A message line is an object with a string id and no "$patch". The session id is fixed by the
// first line that parses as valid JSON: a non-message object's sessionId when it has one,
// otherwise the file stem. A valid line that is not an object therefore fixes the stem as well.
// Lines that fail to parse leave the session unset for later lines.
void parse_gemini_line(std::string_view line, const fs::path& path, SessionState& state, RecordSink& sink) {
  JsonReader reader;
  auto* doc = reader.open(line);
  if (!doc) return;
  auto object = root_object(*doc);
  const bool patch = object && has_member(*object, "$patch");
  const bool message_line = object && !patch && string_member(*object, "id").has_value();

  if (!state.session) {
    std::optional<std::string_view> head_id;
    if (object && !message_line) head_id = string_member(*object, "sessionId");
    state.session = head_id ? std::string(*head_id) : file_stem_text(path).value_or("");
  }
  // Patch lines carry partial edits of earlier messages, which the full lines already gave.
  if (!object || patch) return;
  const std::string& session_id = *state.session;

  if (message_line) {
    gemini_message(*object, session_id, sink);
  } else if (has_member(*object, "$set")) {
    auto set = object_member(*object, "$set");
    if (!set) return;
    if (auto messages = array_member(*set, "messages")) gemini_messages(*messages, session_id, sink);
  } else if (has_member(*object, "sessionId")) {
    gemini_session_head(*object, session_id, sink);
  }
}

// Every line with a readable timestamp touches its session and overwrites cwd, branch and tool
// version with whatever this line carries, so later lines win. Only "assistant" events with a uuid
// and a usageMetadata member give a record.
void parse_qwen_line(std::string_view line, const fs::path& path, RecordSink& sink) {
  JsonReader reader;
  auto* doc = reader.open(line);
  if (!doc) return;
  auto event = root_object(*doc);
  if (!event) return;
  auto time = ts_hour_member(*event, "timestamp");
  if (!time) return;

  const std::string session_id = session_id_member(*event, "sessionId", path);
  if (!touch_session(sink, session_id, time->ts)) return;
  SessionInfo& session = session_entry(sink, session_id);
  session.entrypoint = "cli";
  if (const auto cwd = string_member(*event, "cwd")) session.cwd.emplace(*cwd);
  if (const auto branch = string_member(*event, "gitBranch")) session.branch.emplace(*branch);
  if (const auto version = string_member(*event, "version")) session.tool_version.emplace(*version);

  const auto type = string_member(*event, "type");
  const auto uuid = string_member(*event, "uuid");
  if (!type || *type != "assistant" || !uuid) return;
  const std::string_view model = string_member(*event, "model").value_or("");
  auto usage_value = member(*event, "usageMetadata");
  if (!usage_value) return;
  PushCounts counts;
  if (auto usage = as_object(*usage_value)) {
    const std::int64_t prompt = count_member(*usage, "promptTokenCount");
    const std::int64_t total = count_member(*usage, "totalTokenCount");
    const std::int64_t thoughts = count_member(*usage, "thoughtsTokenCount");
    const std::int64_t cached = cached_part(count_member(*usage, "cachedContentTokenCount"), prompt);
    // The total is the more reliable count of what the reply cost; without it, the parts.
    counts.output = total > prompt ? sat_sub(total, prompt)
                                   : sat_add(count_member(*usage, "candidatesTokenCount"), thoughts);
    // For example, prompt 1200 with cached 800 gives input 400.
    counts.input = prompt - cached;
    counts.cache_read = cached;
    counts.reasoning = thoughts;
  }
  push_usage(sink, session_id, record_key(session_id, *uuid), std::move(*time), model, kRoute, counts);
}

}  // namespace vigil
