#pragma once
// Recomputing the aggregates of sessions that a scan touched. A record key may appear in several
// sessions of a tool (a resumed or copied conversation); it counts once, in the session that
// started first, so every session sharing a key with a dirty one is recomputed together. Hourly
// rows are never deleted: a row whose records moved away is written with zero counts and a raised
// version so that the service receives the correction. Runs inside the scan's transaction.
#include <SQLiteCpp/Database.h>

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "collector/tokens.hpp"

namespace vigil {

struct HourlyKey {
  std::string session_id;
  std::string hour;
  std::string model;
  std::string tier;
  std::string route;

  // NOLINTNEXTLINE(modernize-use-nullptr): clang-tidy 14 misreads a defaulted <=>
  friend auto operator<=>(const HourlyKey&, const HourlyKey&) = default;
};

struct HourlyCounts {
  std::int64_t requests = 0;
  TokenCounts tokens{};

  friend bool operator==(const HourlyCounts&, const HourlyCounts&) = default;
};

struct ForkFingerprint {
  std::int64_t ordinal = 0;
  std::string fp;

  friend bool operator==(const ForkFingerprint&, const ForkFingerprint&) = default;
};

// A forked Codex session starts with a copy of its parent's history: the fork's leading records
// whose fingerprints match the parent's, in order, are marked `skip` (and earlier marks beyond
// them cleared), for every fork whose parent or self is dirty. Such forks are marked dirty.
Status dedupe_codex_forks(SQLite::Database& db);

// The Codex session's (ordinal, fp) pairs in ascending ordinal.
Result<std::vector<ForkFingerprint>> fork_fingerprints(SQLite::Database& db, std::string_view session_id);

// Rebuilds `usage_q` and recomputes `usage_hourly` for the tool's dirty sessions and every session
// sharing a record key with them, writes only changed rows, and clears the tool's `dirty` rows.
// Gives the number of hourly rows written.
Result<std::uint64_t> reaggregate_tool(SQLite::Database& db, std::string_view tool);

// Inserts the row with funding "unknown" and version 1, or replaces its counts and raises its
// version (keeping its funding).
Status upsert_hourly_row(SQLite::Database& db, std::string_view tool, const HourlyKey& key,
                         const HourlyCounts& counts);

}  // namespace vigil
