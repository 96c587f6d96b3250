/*
 * Turns one Cline task file, a JSON array of messages, into session touches and per-request usage
 * records. read_cline_task walks the array in order with one JsonReader and parses each finished
 * request's "text" member, itself JSON holding the token counts, with a second reader reused
 * across messages. A per-millisecond counter gives each request a position, which request_key adds
 * to the key, and cline_route narrows the provider id to a fixed set of route names.
 */
#include "collector/readers/cline.hpp"

#include <charconv>
#include <unordered_map>

#include "collector/readers/json_doc.hpp"
#include "collector/readers/path_text.hpp"

namespace vigil {

namespace fs = std::filesystem;
using namespace json;

namespace {

// Room is reserved for "#" and the at most 10 digits of a 32-bit position; position 0 adds
// nothing, so session "t1", time text T and position 2 give "t1:T#2".
std::string request_key(std::string_view session_id, std::string_view ts, std::uint32_t position) {
  std::string key;
  key.reserve(session_id.size() + 1 + ts.size() + 12);
  key.append(session_id).push_back(':');
  key.append(ts);
  if (position > 0) {
    char digits[12];
    const auto end = std::to_chars(digits, digits + sizeof digits, position).ptr;
    key.push_back('#');
    key.append(digits, end);
  }
  return key;
}

// Only a present JSON true counts; a missing member, a string or any other type reads as false.
bool is_true(od::object& object, std::string_view key) {
  auto value = member(object, key);
  bool flag = false;
  return value && value->get_bool().get(flag) == simdjson::SUCCESS && flag;
}

// parsed says whether the text was JSON at all; JSON that is not an object gives default counts
// and still counts as parsed.
PushCounts request_counts(JsonReader& reader, std::string_view text, bool& parsed) {
  PushCounts counts;
  auto* doc = reader.open(text);
  parsed = doc != nullptr;
  if (!doc) return counts;
  // Request details that are valid JSON but not an object count nothing.
  if (auto request = root_object(*doc)) {
    counts.input = count_member(*request, "tokensIn");
    counts.output = count_member(*request, "tokensOut");
    counts.cache_read = count_member(*request, "cacheReads");
    counts.cache_write = count_member(*request, "cacheWrites");
  }
  return counts;
}

}  // namespace

std::string_view cline_route(std::string_view provider) {
  if (provider == "anthropic") return "anthropic";
  if (provider == "openai" || provider == "openai-native") return "openai";
  if (provider == "bedrock") return "bedrock";
  if (provider == "vertex") return "vertex";
  if (provider.empty()) return "unknown";
  return "other";
}

void read_cline_task(const fs::path& path, std::string_view bytes, RecordSink& sink) {
  JsonReader reader;
  auto* doc = reader.open(bytes);
  if (!doc) return;
  auto messages = root_array(*doc);
  if (!messages) return;
  const std::string session_id = ancestor_name(path, 1).value_or("");

  JsonReader inner;
  // Requests seen so far per millisecond, in array order, whatever their state or age.
  std::unordered_map<std::int64_t, std::uint32_t> requests_at;
  for (auto item : *messages) {
    od::value element;
    // An unreadable element ends the file's reading; records already pushed stay.
    if (std::move(item).get(element) != simdjson::SUCCESS) return;
    auto message = as_object(element);
    if (!message) continue;
    const auto ms = int_member(*message, "ts");
    if (!ms) continue;
    auto time = ts_hour_from_millis(*ms);
    if (!time) continue;
    const auto say = string_member(*message, "say");
    const bool request = say && *say == "api_req_started";
    // The position is taken before the later checks, so partial or skipped requests still use one
    // up.
    const std::uint32_t position = request ? requests_at[*ms]++ : 0;

    if (!touch_session(sink, session_id, time->ts)) continue;
    session_entry(sink, session_id).entrypoint = "vscode";
    if (!request || is_true(*message, "partial")) continue;
    const auto text = string_member(*message, "text");
    if (!text) continue;
    bool parsed = false;
    const PushCounts counts = request_counts(inner, *text, parsed);
    if (!parsed) continue;

    std::string_view model;
    std::string_view provider;
    if (auto info = object_member(*message, "modelInfo")) {
      model = string_member(*info, "modelId").value_or("");
      provider = string_member(*info, "providerId").value_or("");
    }
    std::string key = request_key(session_id, time->ts, position);
    push_usage(sink, session_id, std::move(key), std::move(*time), model, cline_route(provider), counts);
  }
}

}  // namespace vigil
