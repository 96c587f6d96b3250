#pragma once
// Writing what the readers collected into the store. A row's `version` is raised only when its
// content really changes, so re-reading a file uploads nothing; every session a sink touches is
// marked in `dirty` for re-aggregation. The caller owns the transaction: nothing here begins or
// ends one, and a failure leaves the statements already run to the caller's rollback.
#include <SQLiteCpp/Database.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "collector/file_state.hpp"
#include "collector/records.hpp"

namespace vigil {

// Writes one sink for one tool. `account_ref` is stamped on sessions inserted by this call.
Status ingest(SQLite::Database& db, std::string_view tool, const RecordSink& sink,
              const std::optional<std::string>& account_ref);

// `ingest` and `upsert_file_state` for many files in a row on one connection: each statement is
// prepared on its first use and reused by every later call, as a scan writes hundreds of files.
// Must not outlive the connection.
class StoreWriter {
 public:
  explicit StoreWriter(SQLite::Database& db);
  ~StoreWriter();
  StoreWriter(const StoreWriter&) = delete;
  StoreWriter& operator=(const StoreWriter&) = delete;

  Status ingest(std::string_view tool, const RecordSink& sink, const std::optional<std::string>& account_ref);
  Status upsert_file_state(const FileState& state);

 private:
  struct Statements;
  std::unique_ptr<Statements> st_;
};

// Records a tool's signed-in account; gives its reference, or none (writing nothing) when the
// account has neither an e-mail nor an id.
Result<std::optional<std::string>> upsert_account(SQLite::Database& db, std::string_view tool,
                                                  const ToolAccount& account);

// Records how far a source file has been read. A path keeps the tool of its first row.
Status upsert_file_state(SQLite::Database& db, const FileState& state);

// Every stored read state, found by path. Every scan loads all of them, so they are held in one
// sorted array: a tree keyed by a second copy of each path cost a re-scan more allocations (and, in
// a fresh process, page faults) than its look-ups.
class FileStates {
 public:
  FileStates() = default;
  explicit FileStates(std::vector<FileState> rows);

  // The state stored for `path`, or none.
  const FileState* find(std::string_view path) const;
  std::size_t size() const { return rows_.size(); }

 private:
  std::vector<FileState> rows_;  // sorted by path
};

// Every stored read state. A row with a missing column cannot describe a read and is left out, so
// that file is simply read again from its start.
Result<FileStates> load_file_states(SQLite::Database& db);

// "exact" 3, "strong" 2, anything else 1. Stored evidence is only ever raised.
int evidence_rank(std::string_view evidence);

}  // namespace vigil
