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
#include "base/time.hpp"
#include "collector/collector.hpp"
#include "collector/reader.hpp"
#include "collector/roots.hpp"
#include "collector/tool.hpp"

namespace vigil {

// Raising this empties `files`, and `recs` from the look-back's start on, at the next open, so every
// file is parsed again.
inline constexpr int PARSER_VERSION = 1;

inline constexpr std::string_view kStoreFileName = "collector.sqlite";
inline constexpr std::string_view kStoreOpenError = "Vigil's local data couldn't be opened.";
inline constexpr std::string_view kStoreReadError = "Vigil's local data couldn't be read.";

// How long an open waits in all, on `waiting` in open_store, while another program holds the store
// (a write of its own in progress, or the whole file, as SQLite's EXCLUSIVE locking mode holds it).
inline constexpr std::chrono::seconds kStoreOpenWait{15};

// `now` places the look-back when a change of parsing rules drops the recent records. A store that
// SQLite finds damaged (corrupt, or not a database) is moved aside (`set_corrupt_store_aside`) and
// a fresh one created in its place: its rows are read again from the assistants' files, and
// everything is unsent again, as after a reset. A store that can only be read fails with SQLite's
// message ("attempt to write a readonly database"). A store name the system can't resolve (a loop
// of links, a chain of more than 40, which SQLite alone would still follow) fails with
// ErrorKind::store and the system's sentence naming it, before anything is made or set aside.
//
// Another program holding the store is no reason to stop: the open reads and writes what it must
// (the schema, the one-time back-fill, the clearing after a change of parsing rules) as soon as the
// other program lets it, waiting up to kStoreOpenWait on `waiting`, and fails with
// ErrorKind::store_busy, having changed nothing, when the hold outlasts that. Only the check that
// the store may be written does not wait: a write in progress elsewhere shows it may. The open
// store's own writes later wait 5 s each, as SQLite's busy timeout.
Result<Collector> open_store(CollectorConfig config, const Clock& now = system_now,
                             const MonotonicClock& waiting = steady_now);

// Moves a damaged store out of the way, kept beside itself for inspection as
// "collector.sqlite.corrupt-<UTC time>" (its write-ahead log with it) and readable by its owner
// only, and says so in one line on standard error.
Status set_corrupt_store_aside(const std::filesystem::path& data_dir, SysTime now, std::string_view reason);

// For a store found damaged while in use: closes the collector's connection, moves the store aside
// and opens a fresh one in its place (a `successor`). When no fresh store opens, the handle is left
// without one (`Collector::has_store`), for the next scan to open.
void replace_corrupt_store(Collector& collector, const Clock& now, std::string_view reason);

// `fresh` (a handle on another store, or on none) made ready to take the place of `old`: the stop
// the owner gave the collector and where git lives carry over; what belonged to the old store (the
// scans' per-tool figures, how they undo a file's writes) does not.
Collector successor(const Collector& old, Collector fresh);

// Has every change committed so far in the store's main file on disk. The store commits with
// synchronous=NORMAL, so a commit reaches the disk only at a checkpoint and a power loss or a
// kernel crash before one may undo it; a change that something outside the store records as done
// (settings.json) is checkpointed first. The checkpoint syncs the write-ahead log, copies it into
// the main file and syncs that. It waits as long as the busy timeout for another connection's write
// and for readers of an older state to end, and fails (ErrorKind::store; store_corrupt for a
// damaged store) when one still holds it back or the disk refuses; what was committed stays
// committed, only not yet past a power loss.
Status checkpoint_store(SQLite::Database& db);

// Process-wide SQLite settings. Call once at start, before any connection opens and before any
// other thread runs; later calls change nothing. SQLite's memory statistics are turned off: nothing
// reads them, and keeping them takes a lock on every allocation SQLite makes (several per stored
// record during an import). And the files SQLite opens for an assistant's database are judged from
// then on (judged_sqlite.hpp): reading one without that is a panic.
void configure_sqlite();

// A read-only connection for a view job; every failure is kStoreOpenError.
Result<std::unique_ptr<SQLite::Database>> open_store_readonly(const std::filesystem::path& data_dir);

Result<std::optional<std::string>> meta_get(SQLite::Database& db, std::string_view key);
Status meta_set(SQLite::Database& db, std::string_view key, std::string_view value);

// Recomputes one tool's `usage_q` rows for the sessions listed in `temp.aff` (filled by the caller).
// The caller also fills `temp.alone` (one column `session_id`, possibly empty) with sessions of
// `aff` that share no record key with any other session of the tool and hold no record without a
// key. Leaves the records those sessions own (see `kOwnedRecords`) in `temp.owned` until the next
// call.
Status rebuild_usage_q(SQLite::Database& db, std::string_view tool);

// Deletes one tool's `usage_q` rows of the sessions in `temp.aff`. Throws as SQLiteCpp does, for
// the caller's `sql_guard`.
void delete_affected_quarters(SQLite::Database& db, const std::string& tool);

// The records of the sessions in `temp.aff` that they own: a record key shared by several sessions
// counts once, in the session that started first, then the smaller id; skipped records and records
// without a stored session count nowhere. Sessions in `temp.alone` own all their unskipped records.
// Columns: session_id, ts, hour, model, tier, route and the six counts. Binds ?1 to the tool.
extern const char* const kOwnedRecords;

}  // namespace vigil
