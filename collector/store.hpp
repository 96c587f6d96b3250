#pragma once
// The local store `collector.sqlite`: opening it for writing (schema, pragmas, one-time back-fills)
// and for reading, its `meta` key-value table, and the quarter-hour rebuild shared with the
// re-aggregation. The schema is the shared format of the whole system; there are no migrations.
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "collector/collector.hpp"
#include "collector/roots.hpp"
#include "collector/tool.hpp"

namespace vigil {

// Raising this empties `files` and `recs` at the next open so every file is parsed again.
inline constexpr int PARSER_VERSION = 1;

inline constexpr std::string_view kStoreFileName = "collector.sqlite";
inline constexpr std::string_view kStoreOpenError = "Vigil's local data couldn't be opened.";
inline constexpr std::string_view kStoreReadError = "Vigil's local data couldn't be read.";

Result<Collector> open_store(CollectorConfig config);

// A read-only connection for a view job; every failure is kStoreOpenError.
Result<std::unique_ptr<SQLite::Database>> open_store_readonly(const std::filesystem::path& data_dir);

Result<std::optional<std::string>> meta_get(SQLite::Database& db, std::string_view key);
Status meta_set(SQLite::Database& db, std::string_view key, std::string_view value);

// Recomputes one tool's `usage_q` rows for the sessions listed in `temp.aff` (filled by the caller).
// Leaves the records those sessions own (see `kOwnedRecords`) in `temp.owned` until the next call.
Status rebuild_usage_q(SQLite::Database& db, std::string_view tool);

// The records of the sessions in `temp.aff` that they own: a record key shared by several sessions
// counts once, in the session that started first, then the smaller id; skipped records and records
// without a stored session count nowhere. Columns: session_id, ts, hour, model, tier, route and the
// six counts. Binds ?1 to the tool.
extern const char* const kOwnedRecords;

}  // namespace vigil
