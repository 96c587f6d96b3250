/*
 * Turns two Copilot sources into session activity and usage in the sink. A VS Code chat session
 * file, read whole either as one JSON document or as JSON Lines edits, fills a ChatHead, and each
 * request's timestamp touches that session. Afterwards, if any request touched it, the creation
 * time is touched as well, and entrypoint and cwd are set, the cwd coming from workspace.json
 * through decode_file_uri. A Copilot CLI event line touches the session named by its folder, takes
 * the cwd from "session.start" and turns "session.usage_record" into one usage record. No state
 * survives between calls.
 */
#include "collector/readers/copilot.hpp"

#include <charconv>

#include "collector/readers/file_bytes.hpp"
#include "collector/readers/json_doc.hpp"
#include "collector/readers/path_text.hpp"
#include "collector/tokens.hpp"

namespace vigil {

namespace fs = std::filesystem;
using namespace json;

namespace {

// One MiB; a larger workspace.json yields no cwd.
constexpr std::uintmax_t kWorkspaceFileCap = 1 << 20;

// What the chat file has told so far: its session id and creation time.
struct ChatHead {
  std::string session_id;
  std::optional<std::int64_t> created_ms;
};

// A malformed array element ends the walk, while an element that is not an object, or has no
// integer "timestamp", is skipped and the rest are still read.
void touch_chat_requests(od::value& value, std::string_view session_id, RecordSink& sink) {
  od::array requests;
  if (value.get_array().get(requests) != simdjson::SUCCESS) return;
  for (auto item : requests) {
    od::value element;
    if (std::move(item).get(element) != simdjson::SUCCESS) return;
    auto request = as_object(element);
    if (!request) continue;
    const auto ms = int_member(*request, "timestamp");
    if (!ms) continue;
    if (const auto time = ts_hour_from_millis(*ms)) touch_session(sink, session_id, time->ts);
  }
}

// The requests are touched under whatever id the head holds once "sessionId" has been read, so a
// string "sessionId" replaces the file-stem default before any touch.
void read_chat_session_head(od::value& value, ChatHead& head, RecordSink& sink) {
  auto object = as_object(value);
  if (!object) return;
  if (const auto id = string_member(*object, "sessionId")) head.session_id.assign(*id);
  if (const auto created = int_member(*object, "creationDate")) head.created_ms = *created;
  if (auto requests = member(*object, "requests")) touch_chat_requests(*requests, head.session_id, sink);
}

// True only for a path of exactly one element equal to "requests": ["requests"] passes, while
// ["requests", 3] and [] fail.
bool is_requests_path(od::value& value) {
  od::array path;
  if (value.get_array().get(path) != simdjson::SUCCESS) return false;
  std::size_t count = 0;
  bool matches = true;
  for (auto item : path) {
    od::value element;
    if (std::move(item).get(element) != simdjson::SUCCESS) return false;
    ++count;
    const auto text = as_string(element);
    matches = matches && text && *text == "requests";
  }
  return count == 1 && matches;
}

// One line of the JSON Lines form: 0 replaces the head, 2 appends at a path.
void read_chat_edit(od::document& doc, ChatHead& head, RecordSink& sink) {
  auto line = root_object(doc);
  if (!line) return;
  const auto kind = int_member(*line, "kind");
  if (!kind) return;
  // Kind 0 may change the session id for the edits that follow; kind 2 only touches requests
  // appended under the top-level "requests" array.
  if (*kind == 0) {
    if (auto v = member(*line, "v")) read_chat_session_head(*v, head, sink);
  } else if (*kind == 2) {
    auto k = member(*line, "k");
    if (!k || !is_requests_path(*k)) return;
    if (auto v = member(*line, "v")) touch_chat_requests(*v, head.session_id, sink);
  }
}

// Yields -1 for a non-hex character, so that decode_file_uri keeps the '%' as it stands.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The Copilot CLI's record key: the request's own number where the log gives one, so that a
// request reported in two session logs is one record.
std::string usage_key(od::object& usage, std::string_view session_id,
                      std::optional<std::string_view> event_id, std::string_view ts) {
  // With accounting {"sequence": 7, "sourceSessionId": "s1"} the key is "s1:7". Otherwise it is
  // the session id, a colon, and then the event id or, when the event has no id, the hour
  // timestamp.
  if (auto accounting = object_member(usage, "accounting")) {
    const auto sequence = int_member(*accounting, "sequence");
    const auto source = string_member(*accounting, "sourceSessionId");
    if (sequence && *sequence > 0 && source) {
      // Any int64 takes at most 20 characters in decimal, so 24 is enough.
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof digits, *sequence).ptr;
      std::string key(*source);
      key.push_back(':');
      key.append(digits, end);
      return key;
    }
  }
  std::string key(session_id);
  key.push_back(':');
  key.append(event_id ? *event_id : ts);
  return key;
}

void copilot_usage(od::object& data, std::string_view session_id, std::optional<std::string_view> event_id,
                   TsHour time, RecordSink& sink) {
  auto value = member(data, "usage");
  if (!value) return;
  // Usage that is not an object has no model, and the sink keeps nothing without one.
  auto usage = as_object(*value);
  if (!usage) return;
  const std::int64_t cache_read = at_least_zero(count_member(*usage, "cacheReadTokens"));
  const std::int64_t cache_write = at_least_zero(count_member(*usage, "cacheWriteTokens"));
  std::string key = usage_key(*usage, session_id, event_id, time.ts);
  const std::string_view model = string_member(*usage, "model").value_or("");
  // The input count includes the cached part, which has counters of its own.
  const std::int64_t uncached = at_least_zero(count_member(*usage, "inputTokens")) - cache_read;
  PushCounts counts;
  // With inputTokens 1000, cacheRead 300 and cacheWrite 200, uncached is 700 and input is 500.
  // With inputTokens 200 and cacheRead 300, uncached is -100 and input is 0.
  counts.input = uncached <= 0 ? 0 : at_least_zero(uncached - cache_write);
  counts.output = at_least_zero(count_member(*usage, "outputTokens"));
  counts.cache_read = cache_read;
  counts.cache_write = cache_write;
  counts.reasoning = at_least_zero(count_member(*usage, "reasoningTokens"));
  push_usage(sink, session_id, std::move(key), std::move(time), model, "other", counts);
}

}  // namespace

// The extension is compared without its dot, and the folder is the file's nearest ancestor.
bool is_chat_session_file(const fs::path& path) {
  const std::string ext = extension_bytes(path);
  if (ext != "json" && ext != "jsonl") return false;
  const auto folder = ancestor_name(path, 1);
  return folder && (*folder == "chatSessions" || *folder == "emptyWindowChatSessions");
}

void read_vscode_chat_session(const fs::path& path, std::string_view bytes, RecordSink& sink) {
  // The file stem is the session id until the file itself names one.
  ChatHead head{file_stem_text(path).value_or(""), std::nullopt};
  JsonReader reader;
  if (extension_bytes(path) == "jsonl") {
    std::size_t pos = 0;
    // The loop uses <= so that a last line without a line feed is still read; after a final line
    // feed it hands over one empty piece.
    while (pos <= bytes.size()) {
      std::size_t nl = bytes.find('\n', pos);
      if (nl == std::string_view::npos) nl = bytes.size();
      if (auto* doc = reader.open(bytes.substr(pos, nl - pos))) read_chat_edit(*doc, head, sink);
      pos = nl + 1;
    }
  } else if (auto* doc = reader.open(bytes)) {
    od::value root;
    // A root that is not an object or array tells nothing about a session.
    if (doc->get_value().get(root) == simdjson::SUCCESS) read_chat_session_head(root, head, sink);
  }

  // Only a session that some request touched gets its creation time and details, so a file with no
  // request times adds nothing.
  if (!sink.sessions.contains(head.session_id)) return;
  if (head.created_ms) {
    if (const auto time = ts_hour_from_millis(*head.created_ms))
      touch_session(sink, head.session_id, time->ts);
  }
  SessionInfo& session = session_entry(sink, head.session_id);
  session.entrypoint = "vscode";
  session.cwd = chat_workspace_folder(path);
}

std::optional<std::string> chat_workspace_folder(const fs::path& path) {
  const auto bytes =
      read_file_bytes(path.parent_path().parent_path() / "workspace.json", kWorkspaceFileCap, false);
  if (!bytes) return std::nullopt;
  JsonReader reader;
  auto* doc = reader.open(*bytes);
  if (!doc) return std::nullopt;
  auto workspace = root_object(*doc);
  if (!workspace) return std::nullopt;
  const auto folder = string_member(*workspace, "folder");
  if (!folder) return std::nullopt;
  return decode_file_uri(*folder);
}

std::optional<std::string> decode_file_uri(std::string_view text) {
  constexpr std::string_view kScheme = "file://";
  if (!text.starts_with(kScheme)) return std::nullopt;
  const std::string_view rest = text.substr(kScheme.size());
  std::string out;
  out.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size()) {
      const char a = rest[i + 1];
      const int lo = hex_value(rest[i + 2]);
      const int hi = a == '+' ? 0 : hex_value(a);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(rest[i]);
  }
  // The decoded bytes can form any sequence, so the result is dropped unless it is valid UTF-8.
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

void parse_copilot_cli_line(std::string_view line, const fs::path& path, RecordSink& sink) {
  JsonReader reader;
  auto* doc = reader.open(line);
  if (!doc) return;
  auto event = root_object(*doc);
  if (!event) return;
  auto time = ts_hour_member(*event, "timestamp");
  if (!time) return;

  // The parent folder's name is the session id, an empty one when there is no parent.
  const std::string session_id = ancestor_name(path, 1).value_or("");
  // When touch_session returns false, nothing else in the event is recorded, neither entrypoint
  // nor cwd nor usage.
  if (!touch_session(sink, session_id, time->ts)) return;
  SessionInfo& session = session_entry(sink, session_id);
  session.entrypoint = "cli";

  const auto type = string_member(*event, "type");
  if (!type) return;
  if (*type == "session.start") {
    auto data = object_member(*event, "data");
    if (!data) return;
    if (has_member(*data, "context")) {
      // The nested place decides whenever it exists, whatever it holds.
      auto context = object_member(*data, "context");
      if (context && has_member(*context, "cwd")) {
        if (const auto cwd = string_member(*context, "cwd")) session.cwd.emplace(*cwd);
        return;
      }
    }
    // The top-level cwd applies only when "context" is absent, is not an object, or has no "cwd".
    if (const auto cwd = string_member(*data, "cwd")) session.cwd.emplace(*cwd);
  } else if (*type == "session.usage_record") {
    const auto event_id = string_member(*event, "id");
    auto data = object_member(*event, "data");
    if (!data) return;
    // The hour is moved in; copilot_usage builds the key from its timestamp before handing it on
    // to push_usage.
    copilot_usage(*data, session_id, event_id, std::move(*time), sink);
  }
}

}  // namespace vigil
