#pragma once
// The scan: the one operation that fills the store from the assistants' files. One call lists
// every tool's candidate files, reads what is new in the newest first until 2 seconds or 64 MiB
// have gone, writes what the readers collected with each file's new read state, re-aggregates the
// touched sessions, runs the git pass and stamps `last_scan`, all in one transaction. A large
// history is thus imported over many short scans; `more` tells the caller to call again.
#include <chrono>
#include <cstdint>
#include <vector>

#include "base/result.hpp"
#include "base/time.hpp"
#include "collector/judged_open.hpp"
#include "collector/reader.hpp"
#include "collector/store.hpp"

namespace vigil {

struct ScanSummary {
  std::uint64_t bytes_read = 0;  // consumed bytes (decompressed for compressed files)
  std::uint64_t records = 0;     // usage records of the files written to the store
  std::uint64_t hourly_rows_changed = 0;
  std::uint32_t files_done = 0;
  std::uint32_t files_total = 0;
  std::uint64_t elapsed_ms = 0;
  std::uint32_t files_read = 0;  // files of which at least one byte was consumed
  std::uint32_t files_failed = 0;
  // Something was left unread for lack of time or budget, or the git pass ran out of time.
  bool more = false;
  // The files this scan opened and refused (judged_open.hpp): another user's, or ones that others
  // may write. Nothing of them is stored, and they count neither as files nor as failures.
  std::vector<ForeignFile> left_out;

  friend bool operator==(const ScanSummary&, const ScanSummary&) = default;
};

inline constexpr std::chrono::seconds kScanDeadline{2};
inline constexpr std::uint64_t kScanReadBudget = 67'108'864;
inline constexpr std::uint64_t kWholeFileCap = 268'435'456;  // whole files and databases
inline constexpr std::chrono::seconds kContentWindow{1'209'600};
inline constexpr std::chrono::seconds kGitPassDeadline{2};

// Where a scan takes its times from: the monotonic clock for its deadlines, the wall clock for
// "now" (look-back, installation time, `last_scan`).
struct ScanClocks {
  MonotonicClock monotonic = steady_now;
  Clock wall = system_now;
};

// Runs one scan on the collector's connection. On success the store, meta "last_scan" and every
// tool's entry of `collector.stats` are updated. An error (the store's message) means nothing of
// this scan was stored, apart from a first "installed_at"; `collector.stats` is left as it was.
// A file that cannot be read does not fail the scan: it is counted and named in its tool's
// `last_error`, and none of its writes stay. Every file, the accounts' included, is opened judged
// (judged_open.hpp): one another user has a hand in is refused on the descriptor opened, at every
// scan that opens it, and is only named in the summary's `left_out`. A store that SQLite finds
// damaged fails the scan (ErrorKind::store_corrupt) and is replaced at once by a fresh one
// (`replace_corrupt_store`), so that the next scan reads everything again instead of failing for
// ever. A stop asked of the collector (Collector::stop) ends the reading and the git pass as their
// deadlines would; the scan takes the stop at its start and heeds it to its end, also after a
// fresh store took the damaged one's place.
Result<ScanSummary> scan(Collector& collector, const ScanClocks& clocks = {});

}  // namespace vigil
