/*
 * Checks that collector_status reports one row per tool, in kAllTools order, and reads each row's
 * facts from three places. Detection and root come from the configured roots, counts come from the
 * store's tables, and file and error facts come from the collector's in-memory stats.
 * open_collector builds a store in a temporary folder, and each test then reads the status back
 * and compares it field by field.
 */
#include "collector/status.hpp"

#include <gtest/gtest.h>

#include "collector/store.hpp"
#include "support/temp_dir.hpp"

namespace vigil {
namespace {

using test::TempDir;

// Throws with the store's message when the open fails, so a test never goes on with a collector
// that failed to open.
Collector open_collector(const TempDir& dir, ToolRoots roots) {
  CollectorConfig config;
  config.data_dir = dir.path();
  config.roots = std::move(roots);
  auto c = open_store(config);
  if (!c) throw std::runtime_error(c.error().message);
  return std::move(*c);
}

TEST(CollectorStatus, FreshStoreShowsDetectionOnly) {
  TempDir dir;
  ToolRoots roots;
  roots.cursor_dirs = {dir / "cursor"};
  roots.by_tool = {{Tool::kiro, {dir / "kiro"}}};
  const Collector c = open_collector(dir, roots);

  const auto status = collector_status(c);
  ASSERT_EQ(status.tools.size(), 13u);
  for (std::size_t i = 0; i < status.tools.size(); ++i) {
    const ToolStatus& t = status.tools[i];
    // Row i belongs to kAllTools[i], which is why later lines index the rows by casting a Tool to
    // int.
    EXPECT_EQ(t.tool, kAllTools[i]);
    // Only cursor (through cursor_dirs) and kiro (through by_tool) were given roots, so only those
    // two count as detected.
    const bool expected = t.tool == Tool::cursor || t.tool == Tool::kiro;
    EXPECT_EQ(t.detected, expected) << tool_as_str(t.tool);
    EXPECT_EQ(t.root.has_value(), expected);
    EXPECT_EQ(t.sessions, 0);
    EXPECT_EQ(t.pending, 0);
    EXPECT_EQ(t.last_scan, std::nullopt);
    EXPECT_EQ(t.last_error, std::nullopt);
    EXPECT_EQ(t.files_total + t.files_done + t.files_failed, 0u);
  }
  EXPECT_EQ(status.tools[static_cast<int>(Tool::kiro)].root, dir / "kiro");
  EXPECT_FALSE(status.capture_content);
}

TEST(CollectorStatus, CountsUnacknowledgedRowsContentAndScanFacts) {
  TempDir dir;
  Collector c = open_collector(dir, {});
  auto& db = c.db();
  db.exec(
      "INSERT INTO sessions(tool,session_id,version,sent_version) VALUES"
      " ('codex','a',3,2),('codex','b',1,1),('amp','c',1,0);"
      "INSERT INTO usage_hourly(tool,session_id,hour,model,tier,route,version,sent_version) VALUES"
      " ('codex','a','h','m','t','r',2,0);"
      "INSERT INTO pr_links(tool,session_id,url) VALUES ('codex','a','u');"
      "INSERT INTO accounts(tool,account_ref,version,sent_version) VALUES ('codex','r',1,1);"
      "INSERT INTO content(tool,item_id) VALUES ('codex','i1'),('codex','i2');"
      "INSERT INTO meta(k,v) VALUES ('last_scan','2026-02-01T10:00:00Z');");
  c.stats[Tool::codex] = ToolStats{"x.jsonl: broken", 4, 2, 1};
  c.config.capture_content = true;

  const auto status = collector_status(c);
  const ToolStatus& codex = status.tools[static_cast<int>(Tool::codex)];
  EXPECT_EQ(codex.sessions, 2);
  // Codex's pending rows: session a (version 3 is above sent 2), the hourly row (2 above 0), the
  // PR link, and the two content rows. Session b and the account are not counted because their
  // version equals what was sent.
  EXPECT_EQ(codex.pending, 1 + 1 + 1 + 2);
  EXPECT_EQ(codex.last_error, "x.jsonl: broken");
  EXPECT_EQ(codex.files_total, 4u);
  EXPECT_EQ(codex.files_done, 2u);
  EXPECT_EQ(codex.files_failed, 1u);
  EXPECT_EQ(codex.last_scan, "2026-02-01T10:00:00Z");
  EXPECT_EQ(status.tools[static_cast<int>(Tool::amp)].pending, 1);
  // last_scan is one meta value shared by all tools, so kiro shows it with no rows of its own.
  EXPECT_EQ(status.tools[static_cast<int>(Tool::kiro)].last_scan, "2026-02-01T10:00:00Z");
  EXPECT_TRUE(status.capture_content);

  // A broken table reads as zero instead of failing the status.
  db.exec("DROP TABLE content");
  // The expected 3 is the earlier 5 less the two content rows.
  EXPECT_EQ(collector_status(c).tools[static_cast<int>(Tool::codex)].pending, 3);
}

}  // namespace
}  // namespace vigil
