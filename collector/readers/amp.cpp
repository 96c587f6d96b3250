#include "collector/readers/amp.hpp"

#include <charconv>

#include "collector/readers/json_doc.hpp"
#include "collector/readers/path_text.hpp"

namespace vigil {

namespace fs = std::filesystem;
using namespace json;

namespace {

std::string message_key(std::string_view session_id, std::int64_t part) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, part).ptr;
  std::string key;
  key.reserve(session_id.size() + 1 + static_cast<std::size_t>(end - digits));
  key.append(session_id).push_back(':');
  key.append(digits, end);
  return key;
}

void amp_message(od::object& message, std::int64_t position, std::string_view session_id, RecordSink& sink) {
  const auto message_id = int_member(message, "messageId");
  auto usage = object_member(message, "usage");
  if (!usage) return;
  auto time = ts_hour_member(*usage, "timestamp");
  if (!time) return;
  const std::string_view model = string_member(*usage, "model").value_or("");
  PushCounts counts;
  counts.input = count_member(*usage, "inputTokens");
  counts.output = count_member(*usage, "outputTokens");
  counts.cache_read = count_member(*usage, "cacheReadInputTokens");
  counts.cache_write = count_member(*usage, "cacheCreationInputTokens");
  if (push_usage(sink, session_id, message_key(session_id, message_id.value_or(position)), std::move(*time),
                 model, "other", counts)) {
    session_entry(sink, session_id).entrypoint = "cli";
  }
}

}  // namespace

void read_amp_thread(const fs::path& path, std::string_view bytes, RecordSink& sink) {
  JsonReader reader;
  auto* doc = reader.open(bytes);
  if (!doc) return;
  auto thread = root_object(*doc);
  if (!thread) return;
  const std::string session_id = session_id_member(*thread, "id", path);
  auto messages = array_member(*thread, "messages");
  if (!messages) return;

  sink.replace_recent_sessions.push_back(session_id);
  std::int64_t position = 0;
  for (auto item : *messages) {
    od::value element;
    if (std::move(item).get(element) != simdjson::SUCCESS) return;
    if (auto message = as_object(element)) amp_message(*message, position, session_id, sink);
    ++position;
  }
}

}  // namespace vigil
