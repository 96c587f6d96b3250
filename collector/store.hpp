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
#include "collector/roots.hpp"
#include "collector/tool.hpp"

namespace vigil {

// Raising this empties `files` and `recs` at the next open so every file is parsed again.
inline constexpr int PARSER_VERSION = 1;

inline constexpr std::string_view kStoreFileName = "collector.sqlite";
inline constexpr std::string_view kStoreOpenError = "Vigil's local data couldn't be opened.";
inline constexpr std::string_view kStoreReadError = "Vigil's local data couldn't be read.";

struct CollectorConfig {
  std::filesystem::path data_dir;
  std::optional<ToolRoots> roots;
  std::uint32_t lookback_days = 90;
  bool capture_content = false;
};

struct ToolStats {
  std::optional<std::string> last_error;
  std::uint32_t files_total = 0;
  std::uint32_t files_done = 0;
  std::uint32_t files_failed = 0;

  friend bool operator==(const ToolStats&, const ToolStats&) = default;
};

// Where git lives, cached per collector: not looked up yet, looked up and absent, or a path.
struct GitLocation {
  bool looked_up = false;
  std::optional<std::filesystem::path> path;
};

// The handle the application's collector thread owns. Dropping it closes the connection and the
// connection's temporary tables vanish with it.
struct Collector {
  CollectorConfig config;
  ToolRoots roots;
  GitLocation git_path;
  std::unique_ptr<SQLite::Database> conn;
  std::map<Tool, ToolStats> stats;
};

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
