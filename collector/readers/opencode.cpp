/*
 * Reads message records stored as single JSON files or as rows of a SQLite database's "message"
 * table. Each becomes session activity, session facts and one usage record. All entry points parse
 * the JSON and hand the document to message_step, which takes the id and the session from the
 * caller when they are given (the database columns) and from the JSON otherwise. opencode_route
 * maps a provider name to a route. read_opencode_db reads under JudgedSqliteOpens inside sql_guard
 * and turns the outcome into a Status.
 */
#include "collector/readers/opencode.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "base/time.hpp"
#include "collector/judged_sqlite.hpp"
#include "collector/readers/json_doc.hpp"
#include "collector/readers/path_text.hpp"
#include "collector/sql_guard.hpp"
#include "collector/tokens.hpp"

namespace vigil {

namespace fs = std::filesystem;
using namespace json;

namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The first of two nested string members: object[key] when it is a string, else
// object[outer][inner] when that is one.
std::optional<std::string_view> string_or_nested(od::object& object, std::string_view key,
                                                 std::string_view outer, std::string_view inner) {
  if (auto text = string_member(object, key)) return text;
  auto nested = object_member(object, outer);
  if (!nested) return std::nullopt;
  return string_member(*nested, inner);
}

// time.created is read as Unix milliseconds; without it, nothing is recorded at all. The session
// is touched and its cwd set before the tokens are looked at. A null or absent tokens member
// therefore leaves activity but no record. A tokens value that is neither null nor an object gives
// a record with default counts. Input is taken as given, with the cache reads and writes reported
// beside it, and reasoning is added into output.
void message_step(od::document& doc, std::optional<std::string_view> given_id,
                  std::optional<std::string_view> given_session, RecordSink& sink) {
  auto message = root_object(doc);
  if (!message) return;
  const auto id = given_id ? given_id : string_member(*message, "id");
  const auto session_id = given_session ? given_session : string_member(*message, "sessionID");
  if (!id || !session_id) return;

  std::optional<std::int64_t> created;
  if (auto time = object_member(*message, "time")) created = int_member(*time, "created");
  if (!created) return;
  auto when = ts_hour_from_millis(*created);
  if (!when || !touch_session(sink, *session_id, when->ts)) return;

  SessionInfo& session = session_entry(sink, *session_id);
  session.entrypoint = "cli";
  if (auto path = object_member(*message, "path")) {
    if (const auto cwd = string_member(*path, "cwd")) session.cwd.emplace(*cwd);
  }

  auto tokens_value = member(*message, "tokens");
  if (!tokens_value) return;
  bool is_null = false;
  if (tokens_value->is_null().get(is_null) == simdjson::SUCCESS && is_null) return;
  PushCounts counts;
  if (auto tokens = as_object(*tokens_value)) {
    const std::int64_t reasoning = count_member(*tokens, "reasoning");
    counts.input = count_member(*tokens, "input");
    counts.output = sat_add(count_member(*tokens, "output"), reasoning);
    counts.reasoning = reasoning;
    if (auto cache = object_member(*tokens, "cache")) {
      counts.cache_read = count_member(*cache, "read");
      counts.cache_write = count_member(*cache, "write");
    }
  }
  const std::string_view model = string_or_nested(*message, "modelID", "model", "id").value_or("");
  const std::string_view provider =
      string_or_nested(*message, "providerID", "model", "providerID").value_or("");

  std::string key;
  key.reserve(session_id->size() + 1 + id->size());
  key.append(*session_id).push_back(':');
  key.append(*id);
  push_usage(sink, *session_id, std::move(key), std::move(*when), model, opencode_route(provider), counts);
}

// A column as text the way the message step needs it; anything else ends the read.
std::string_view text_column(const SQLite::Statement& row, int index) {
  const SQLite::Column column = row.getColumn(index);
  if (column.getType() != SQLite::TEXT) {
    throw SQLite::Exception(std::string("column ") + row.getColumnName(index) + " of a message is not text");
  }
  const std::string_view text(column.getText(), static_cast<std::size_t>(column.getBytes()));
  if (!is_valid_utf8(text)) {
    throw SQLite::Exception(std::string("column ") + row.getColumnName(index) + " of a message is not UTF-8");
  }
  return text;
}

}  // namespace

bool is_opencode_message_file(const fs::path& path) {
  // The file's grandparent folder must be "message", as in ".../message/ses_1/msg_1.json".
  return extension_bytes(path) == "json" && ancestor_name(path, 2) == "message";
}

// Accepts "opencode.db" and "kilo.db", or either with a dash part such as "opencode-dev.db".
// "opencodex.db" is rejected.
bool is_opencode_db(const fs::path& path) {
  const auto name = file_name_text(path);
  if (!name) return false;
  std::string_view rest = *name;
  if (rest.starts_with("opencode")) {
    rest.remove_prefix(8);
  } else if (rest.starts_with("kilo")) {
    rest.remove_prefix(4);
  } else {
    return false;
  }
  return rest == ".db" || (rest.starts_with('-') && rest.substr(1).ends_with(".db"));
}

// "-wal" is appended to the whole file name, so "opencode.db" gives "opencode.db-wal".
fs::path opencode_wal_path(const fs::path& path) {
  fs::path wal = path;
  wal += "-wal";
  return wal;
}

// "openai" and "anthropic" must match exactly; the others match as parts, tried in this order. So
// "amazon-bedrock" gives "bedrock" and "google-vertex-anthropic" gives "vertex". An empty provider
// gives "unknown", and any other gives "other".
std::string_view opencode_route(std::string_view provider) {
  if (provider == "openai") return "openai";
  if (provider == "anthropic") return "anthropic";
  if (contains(provider, "bedrock")) return "bedrock";
  if (contains(provider, "vertex")) return "vertex";
  if (contains(provider, "azure")) return "azure";
  if (!provider.empty()) return "other";
  return "unknown";
}

void read_opencode_message_file(std::string_view bytes, RecordSink& sink) {
  JsonReader reader;
  if (auto* doc = reader.open(bytes)) message_step(*doc, std::nullopt, std::nullopt, sink);
}

void parse_opencode_message(std::string_view json_text, std::optional<std::string_view> id,
                            std::optional<std::string_view> session_id, RecordSink& sink) {
  JsonReader reader;
  if (auto* doc = reader.open(json_text)) message_step(*doc, id, session_id, sink);
}

// The database is opened read-only with a 2000 ms busy timeout. Without a message table, the read
// ends with the status sql_guard gives and no records. An unparseable lookback cutoff leaves 0, so
// every row whose time_created is at least 0 is read.
Status read_opencode_db(const fs::path& path, RecordSink& sink) {
  const JudgedSqliteOpens judged;
  Status read = sql_guard([&] {
    // SQLite reads a name that begins with "file:" as a URI; a plain path must stay a plain path.
    std::string name = path.string();
    // For example, "file:x.db" becomes "./file:x.db".
    if (name.starts_with("file:")) name.insert(0, "./");
    SQLite::Database db(name, SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX, 2000);
    if (db.execAndGet("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='message')")
            .getInt() == 0) {
      return;
    }

    std::int64_t cutoff_ms = 0;
    if (const auto cutoff = parse_rfc3339(sink.lookback_cutoff)) cutoff_ms = to_unix_ms(*cutoff);

    std::optional<SQLite::Statement> rows;
    try {
      // Preparing the statement throws when the column is missing. The fallback keeps ?1, so the
      // one bind below works on either statement, and ?1 = ?1 holds for every row.
      rows.emplace(db, "SELECT id, session_id, data FROM message WHERE time_created >= ?1");
    } catch (const SQLite::Exception&) {
      // An older layout without `time_created`: every row, bound the same way.
      rows.emplace(db, "SELECT id, session_id, data FROM message WHERE ?1 = ?1");
    }
    rows->bind(1, cutoff_ms);

    // One reader is reused across rows, so its buffer grows to the largest row, and each document
    // is finished before the next open.
    JsonReader reader;
    while (rows->executeStep()) {
      const std::string_view id = text_column(*rows, 0);
      const std::string_view session_id = text_column(*rows, 1);
      const std::string_view data = text_column(*rows, 2);
      if (auto* doc = reader.open(data)) message_step(*doc, id, session_id, sink);
    }
  });
  // Whatever SQLite made of a file it could not open, what was read without it is not the user's.
  if (judged.refused()) return fail(ErrorKind::foreign, std::string(kForeignFile));
  // The assistant's database is damaged, not Vigil's store: a failure of this file like any other.
  if (!read && read.error().kind == ErrorKind::store_corrupt) read.error().kind = ErrorKind::store;
  return read;
}

}  // namespace vigil
