#pragma once
// The collector handle: the store connection that setup opens, with the scan's configuration
// and the facts it keeps between scans. The application's collector thread owns it; every store
// write goes through it, on that one thread.
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/panic.hpp"
#include "collector/roots.hpp"
#include "collector/tool.hpp"

namespace vigil {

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

// How a scan takes back the writes of a file that fails part-way through them.
enum class FileUndo {
  // Nothing per file: the scan's whole transaction is rolled back and the scan runs again with
  // per_file. A savepoint per file makes SQLite copy every page a file first changes, which was
  // about a twelfth of an import, while such a failure is rare.
  whole_scan,
  // A savepoint around each file, so that only the failed file's writes are undone.
  per_file,
};

// Opened by open_store (collector/store.hpp); a default-constructed handle holds no store yet,
// like an empty unique_ptr. Dropping it closes the connection, and the connection's temporary
// tables vanish with it.
class Collector {
 public:
  Collector() = default;
  Collector(CollectorConfig config, ToolRoots roots, std::unique_ptr<SQLite::Database> conn)
      : config(std::move(config)), roots(std::move(roots)), conn_(std::move(conn)) {}

  // The connection; asking an empty handle for it is a panic. Const like the pointer it wraps:
  // a read-only look at the handle may still run queries.
  SQLite::Database& db() const {
    if (!conn_) panic("the collector handle holds no store");
    return *conn_;
  }
  // False for a default-constructed handle, and for one whose damaged store was moved aside when
  // no fresh store could be opened in its place (the next scan tries again).
  bool has_store() const { return conn_ != nullptr; }

  CollectorConfig config;
  ToolRoots roots;
  GitLocation git_path;
  std::map<Tool, ToolStats> stats;
  // per_file from a scan in which a file's writes failed until a scan in which none did: a file
  // that fails that way every time would otherwise have every scan run twice.
  FileUndo file_undo = FileUndo::whole_scan;
  // Asked by the collector's owner when the program ends: a scan then ends at its next look at a
  // deadline, as if its time had run out, and keeps what it read so far. A handle that takes this
  // one's place on another store keeps it (`successor`, collector/store.hpp).
  std::stop_token stop;
  // The sign-in (reset_store's `serves`) whose reset has cleared this store, its checkpoint perhaps
  // still to complete. This run's only: a start clears the store again.
  std::optional<std::string> cleared_for;

 private:
  std::unique_ptr<SQLite::Database> conn_;
};

}  // namespace vigil
