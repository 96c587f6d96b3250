#pragma once
// A test whose store is a fresh SQLite file in its own temporary folder, with no assistant
// folders to read.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "collector/store.hpp"
#include "support/temp_dir.hpp"

namespace vigil::test {

// Makes one session's account unreadable on this connection, as a damaged page would: a
// temporary view shadows `sessions`, and reading that row's account_ref fails. Everything else
// reads as before, so only a read that reaches that account fails, part way through.
inline void damage_account_ref(SQLite::Database& db, const std::string& session_id) {
  SQLite::Statement quoted(db, "SELECT quote(?1)");
  quoted.bind(1, session_id);
  quoted.executeStep();
  db.exec(
      "CREATE TEMP VIEW sessions AS SELECT rowid AS rowid, tool, session_id, started_at, last_activity_at, "
      "tool_version, cwd, branch, entrypoint, is_subagent, parent_session_id, "
      "CASE WHEN session_id = " +
      quoted.getColumn(0).getString() +
      " THEN json('unreadable') ELSE account_ref END AS account_ref, remote, name, git_branch, git_checked, "
      "version, sent_version FROM main.sessions");
}

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() {
    CollectorConfig config;
    config.data_dir = dir_.path();
    config.roots = ToolRoots{};
    auto c = open_store(config);
    if (!c) throw std::runtime_error(c.error().message);
    collector_ = std::move(*c);
  }

  SQLite::Database& db() { return collector_.db(); }
  std::int64_t count(const std::string& sql) { return db().execAndGet(sql).getInt64(); }

  TempDir dir_;
  Collector collector_;
};

}  // namespace vigil::test
