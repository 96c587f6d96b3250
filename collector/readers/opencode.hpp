#pragma once
// OpenCode messages, kept either as one JSON file per message below a "message" folder or as rows
// of the `message` table of OpenCode's (and Kilo's command-line) SQLite database. Every message
// touches its session and sets its entrypoint and working folder; a message with token counts
// gives one usage record.
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "collector/records.hpp"

namespace vigil {

// A ".json" file in a folder that lies directly in a folder named "message".
bool is_opencode_message_file(const std::filesystem::path& path);

// "opencode" or "kilo", then ".db" or "-…​.db": opencode.db, opencode-local.db, kilo.db, kilo-x.db.
bool is_opencode_db(const std::filesystem::path& path);

// The database's write-ahead log: "-wal" appended to the last component. Writes still in the log
// are changes of the database too.
std::filesystem::path opencode_wal_path(const std::filesystem::path& path);

// One message file; a file that is not JSON adds nothing.
void read_opencode_message_file(std::string_view bytes, RecordSink& sink);

// Every message of the database from the sink's look-back cutoff on. The database is opened
// read-only, without creating anything, with a 2-second busy timeout; SQLite's errors come back.
// A database without a `message` table reads as empty. Every file SQLite opens for it (the
// database, its log and the log's index) is judged (judged_sqlite.hpp): when one is refused, the
// read fails with ErrorKind::foreign (kForeignFile), whatever SQLite read without it.
Status read_opencode_db(const std::filesystem::path& path, RecordSink& sink);

// One message record (JSON text). A given `id` and `session_id` (the database's columns) take the
// place of the record's own "id" and "sessionID".
void parse_opencode_message(std::string_view json_text, std::optional<std::string_view> id,
                            std::optional<std::string_view> session_id, RecordSink& sink);

// "openai", "anthropic", "bedrock", "vertex", "azure", "other" (any other provider) or "unknown"
// (none).
std::string_view opencode_route(std::string_view provider);

}  // namespace vigil
