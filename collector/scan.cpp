#include "collector/scan.hpp"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/panic.hpp"
#include "base/utf8.hpp"
#include "collector/candidates.hpp"
#include "collector/file_meta.hpp"
#include "collector/git.hpp"
#include "collector/git_pass.hpp"
#include "collector/judged_open.hpp"
#include "collector/lookback.hpp"
#include "collector/readers/tool_table.hpp"
#include "collector/reaggregate.hpp"
#include "collector/records.hpp"
#include "collector/sql_guard.hpp"
#include "collector/store_writes.hpp"

namespace vigil {
namespace fs = std::filesystem;
namespace {

// The path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(std::string_view path) {
  return lossy_utf8(path);
}

// 100-ns intervals since 1601, the unit of candidate modification times.
std::int64_t file_time(SysTime t) {
  const auto since_epoch = t.time_since_epoch();
  const auto secs = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs);
  return to_file_time(secs.count(), static_cast<std::uint32_t>(nanos.count()));
}

Status exec(SQLite::Database& db, const char* sql) {
  return sql_guard([&] { db.exec(sql); });
}

// With FileUndo::per_file each file's writes go under a savepoint of their own inside the scan's
// transaction, so a file that fails half-way takes back what it wrote. The three statements run
// once per file and are prepared once per scan.
class FileSavepoint {
 public:
  explicit FileSavepoint(SQLite::Database& db)
      : begin_(db, "SAVEPOINT scan_file"),
        release_(db, "RELEASE scan_file"),
        undo_(db, "ROLLBACK TO scan_file") {}

  Status begin() { return run(begin_); }
  Status keep() { return run(release_); }
  Status drop() {
    if (auto s = run(undo_); !s) return s;
    return run(release_);
  }

 private:
  static Status run(SQLite::Statement& st) {
    return sql_guard([&] {
      st.reset();
      st.exec();
    });
  }

  SQLite::Statement begin_;
  SQLite::Statement release_;
  SQLite::Statement undo_;
};

// A scan's page cache. At open the store gets the everyday 4 MB cache; a scan that writes records
// touches the pages of `recs` and its indexes all over the store, and with 4 MB each touch was a
// read of the page from the OS (and a write when a dirty page had to make room). So while an
// import runs the cache is sized from the collector's memory budget, and it stays that size
// between the scans of one import (each scan that reports `more` is followed by another at once),
// so they do not read the whole store again. It returns to 4 MB when a scan finds nothing left to
// do or fails.
// The same holds for the write-ahead log: each scan of an import dirties a large part of the
// store, and with the everyday checkpoint (every 1,000 pages) every commit was followed by a
// checkpoint copying the same pages into the store again. While an import runs the log may grow
// to 64 MiB (in pages of the store's own size) before it is checkpointed, so a page rewritten by
// several scans is copied once. A commit is as safe as before: only when the log's pages are copied
// into the store file changes.
class ScanCache {
 public:
  explicit ScanCache(SQLite::Database& db) : db_(db) {}
  ~ScanCache() {
    if (!keep_) {
      (void)exec(db_, kEverydayCache);
      (void)exec(db_, kEverydayCheckpoint);
    }
  }
  ScanCache(const ScanCache&) = delete;
  ScanCache& operator=(const ScanCache&) = delete;

  Status grow() {
    if (auto s = exec(db_, kScanCache); !s) return s;
    auto page_bytes = sql_guard([&] { return db_.execAndGet("PRAGMA page_size").getInt64(); });
    if (!page_bytes) return std::unexpected(page_bytes.error());
    const std::int64_t pages = kScanLogBytes / std::max<std::int64_t>(*page_bytes, 512);
    return exec(db_, ("PRAGMA wal_autocheckpoint=" + std::to_string(pages)).c_str());
  }
  // The next scan follows at once: the cache keeps its pages until then.
  void keep_for_next_scan() { keep_ = true; }

 private:
  static constexpr const char* kEverydayCache = "PRAGMA cache_size=-4000";
  static constexpr const char* kScanCache = "PRAGMA cache_size=-32768";  // 32 MiB of the 100 MB budget
  static constexpr const char* kEverydayCheckpoint = "PRAGMA wal_autocheckpoint=1000";
  static constexpr std::int64_t kScanLogBytes = 64 * 1024 * 1024;
  SQLite::Database& db_;
  bool keep_ = false;
};

// The scan's one transaction: rolled back unless committed.
class ScanTransaction {
 public:
  explicit ScanTransaction(SQLite::Database& db) : db_(db) {}
  ~ScanTransaction() {
    if (open_) (void)exec(db_, "ROLLBACK");
  }
  ScanTransaction(const ScanTransaction&) = delete;
  ScanTransaction& operator=(const ScanTransaction&) = delete;

  Status begin() {
    auto s = exec(db_, "BEGIN DEFERRED");
    open_ = s.has_value();
    return s;
  }
  Status commit() {
    auto s = exec(db_, "COMMIT");
    if (s) open_ = false;
    return s;
  }

 private:
  SQLite::Database& db_;
  bool open_ = false;
};

// A tool's signed-in account found in its own files.
struct FoundAccount {
  Tool tool;
  ToolAccount account;
};

// The first account each tool's roots give, in table order.
std::vector<FoundAccount> read_accounts(const ToolRoots& roots) {
  std::vector<FoundAccount> found;
  for (const ToolEntry& entry : tool_table()) {
    if (entry.read_account == nullptr) continue;
    for (const fs::path& root : roots_of(roots, entry.tool)) {
      if (auto a = entry.read_account(root)) {
        found.push_back({entry.tool, std::move(*a)});
        break;
      }
    }
  }
  return found;
}

// What reading one file gave: bytes consumed, whether it was read to its end, and the usage
// records written for it.
struct FileRead {
  std::uint64_t bytes = 0;
  bool done = true;
  std::uint64_t records = 0;
};

// Everything a file's read needs from the scan around it.
struct ScanContext {
  SQLite::Database& db;
  const FileStates& rows;
  const std::map<Tool, std::optional<std::string>>& account_refs;
  std::string lookback_cutoff;
  std::string installed_at;
  std::string content_cutoff;
  bool capture = false;
  SteadyTime deadline;
  const MonotonicClock& clock;
  FileSavepoint& savepoint;
  StoreWriter& writer;
  FileUndo undo = FileUndo::per_file;
  // Set when the file being read failed while writing to the store (not while reading its file).
  bool write_failed = false;
  // Memory the line reads of one scan share, so that every file does not allocate its own.
  LineScratch scratch = {};
  // The usage records' room, handed from file to file: grown anew for every file, it moved every
  // record a file had read so far each time it doubled.
  std::vector<UsageRecord> usage_room = {};

  RecordSink fresh_sink() const {
    RecordSink sink;
    sink.lookback_cutoff = lookback_cutoff;
    sink.installed_at = installed_at;
    sink.content_cutoff = content_cutoff;
    sink.capture = capture;
    return sink;
  }
  std::optional<std::string> account_ref(Tool tool) const {
    auto it = account_refs.find(tool);
    return it == account_refs.end() ? std::nullopt : it->second;
  }
};

// A reader that re-reads a session from its start asks for all of the session's stored records to
// be dropped first, as the re-read brings them back. It brings back only what lies inside the
// look-back, though: dropping older records would erase history that no read can restore and
// send the service corrections to zero. So only the records inside the look-back are replaced.
void limit_resets_to_lookback(RecordSink& sink) {
  for (std::string& id : sink.reset_sessions) sink.replace_recent_sessions.push_back(std::move(id));
  sink.reset_sessions.clear();
}

// Writes what a file's reader collected and how far the file has been read. These are a file's
// only writes: everything before them reads.
Status write_file(ScanContext& ctx, Tool tool, RecordSink& sink, const FileState& state) {
  limit_resets_to_lookback(sink);
  Status s = ctx.writer.ingest(tool_as_str(tool), sink, ctx.account_ref(tool));
  if (s) s = ctx.writer.upsert_file_state(state);
  if (!s) ctx.write_failed = true;
  return s;
}

Result<FileRead> read_line_file(ScanContext& ctx, const Candidate& c, const std::string& key,
                                std::uint64_t budget) {
  const bool compressed = c.kind == ReadKind::CompressedLines;
  const fs::path path(c.path);
  auto file = open_source_file(path);
  if (!file) return std::unexpected(file.error());
  const FileState* row = ctx.rows.find(key);

  std::uint64_t start = 0;
  std::string_view state_text;
  switch (read_source_file(*file, file->meta(), row, compressed)) {
    case ReadDecision::Unchanged:
      return FileRead{};
    case ReadDecision::Continue:
      start = row->offset;
      state_text = row->parser;
      break;
    case ReadDecision::Restart:
      break;
  }

  // A tool without a line parser reads nothing: the file counts as read and its row is left alone.
  const LineReader parse = tool_entry(c.tool).read_lines;
  if (parse == nullptr) return FileRead{};
  RecordSink sink = ctx.fresh_sink();
  sink.usage = std::move(ctx.usage_room);
  sink.usage.clear();
  LineReadJob job{*file,  path,         start,     state_text,  compressed,
                  budget, ctx.deadline, ctx.clock, ctx.scratch, sink};
  auto run = parse(job);
  if (!run) return std::unexpected(run.error());
  if (!*run) return FileRead{};
  const ReadProgress& progress = (*run)->progress;

  FileState state;
  state.path = key;
  state.tool = std::string(tool_as_str(c.tool));
  state.file_id = file_id_text(file->meta());
  state.size = progress.at_end ? file->meta().size : 0;
  state.offset = progress.offset;
  if (!compressed && progress.offset != 0) {
    auto tail = tail_hash(*file, progress.offset);
    if (!tail) return std::unexpected(tail.error());
    state.tail_hash = std::move(*tail);
  }
  state.parser = std::move((*run)->state_text);

  VIGIL_TRY(write_file(ctx, c.tool, sink, state));
  const std::size_t records = sink.usage.size();
  // A read that ends early gives no room back; the next file then grows its own.
  ctx.usage_room = std::move(sink.usage);
  return FileRead{progress.bytes_read, progress.at_end, records};
}

Result<FileRead> read_whole_candidate(ScanContext& ctx, const Candidate& c, const std::string& key) {
  if (c.size > kWholeFileCap) return fail(ErrorKind::io, std::string(kFileOverSizeCap));
  // A tool without the reader the file's kind asks for adds nothing.
  const ToolEntry& entry = tool_entry(c.tool);
  RecordSink sink = ctx.fresh_sink();
  const fs::path path(c.path);
  if (c.kind == ReadKind::Database) {
    if (entry.read_database != nullptr) VIGIL_TRY(entry.read_database(path, sink));
  } else {
    auto file = open_source_file(path);
    if (!file) return std::unexpected(file.error());
    const FileState* row = ctx.rows.find(key);
    if (read_source_file(*file, file->meta(), row, true) == ReadDecision::Unchanged) return FileRead{};
    auto bytes = read_whole_file(*file);
    if (!bytes) return std::unexpected(bytes.error());
    if (entry.read_whole != nullptr) entry.read_whole(path, *bytes, sink);
  }
  FileState state;
  state.path = key;
  state.tool = std::string(tool_as_str(c.tool));
  state.file_id = c.file_id;
  state.size = c.size;
  state.offset = c.size;
  VIGIL_TRY(write_file(ctx, c.tool, sink, state));
  return FileRead{c.size, true, sink.usage.size()};
}

// Reads one candidate, with FileUndo::per_file inside its own savepoint, so a file that fails
// half-way leaves none of its writes behind while its read state stays where it was. Only a failure
// of the savepoint itself (a store failure) ends the scan; the file's own failure comes back as the
// inner error, with `ctx.write_failed` telling whether it wrote part of what it read.
Result<Result<FileRead>> read_candidate(ScanContext& ctx, const Candidate& c, const std::string& key,
                                        std::uint64_t budget) {
  const bool own_savepoint = ctx.undo == FileUndo::per_file;
  ctx.write_failed = false;
  if (own_savepoint) VIGIL_TRY(ctx.savepoint.begin());
  Result<FileRead> read = [&]() -> Result<FileRead> {
    switch (c.kind) {
      case ReadKind::Lines:
      case ReadKind::CompressedLines:
        return read_line_file(ctx, c, key, budget);
      case ReadKind::WholeFile:
      case ReadKind::Database:
        return read_whole_candidate(ctx, c, key);
      case ReadKind::Skip:
        break;
    }
    return FileRead{};
  }();
  if (!own_savepoint) return read;
  if (read) {
    VIGIL_TRY(ctx.savepoint.keep());
  } else {
    VIGIL_TRY(ctx.savepoint.drop());
  }
  return read;
}

}  // namespace

namespace {

// The clock every deadline of a scan is checked on: `clock`, until the collector is asked to stop,
// then a year ahead of it, past every deadline set so far, so that a file's read or the git pass
// under way ends at its next look at the clock as at its deadline. (A deadline set afterwards is a
// year ahead too: the scan looks at the stop itself before it starts anything new.)
MonotonicClock stopping_clock(MonotonicClock clock, std::stop_token stop) {
  if (!stop.stop_possible()) return clock;
  return [clock = std::move(clock), stop = std::move(stop)] {
    constexpr auto kAhead = std::chrono::hours(24 * 365);
    return stop.stop_requested() ? clock() + kAhead : clock();
  };
}

// One attempt at a scan. None when a file's writes failed with FileUndo::whole_scan: the caller
// then runs the scan again with per_file (the transaction is rolled back on the way out).
Result<std::optional<ScanSummary>> scan_store(Collector& collector, const ScanClocks& clocks,
                                              const std::stop_token& stop, FileUndo undo) {
  const SteadyTime start = clocks.monotonic();
  const SysTime now = clocks.wall();
  SQLite::Database& db = collector.db();

  const SysTime lookback = lookback_start(now, collector.config.lookback_days);

  const std::vector<Candidate> candidates = find_candidates(collector.roots, file_time(lookback));
  // Every file of the scan, accounts included, is opened judged under one judge, which notes what
  // it refused for the summary.
  const JudgedReads reads;

  auto rows = load_file_states(db);
  if (!rows) return std::unexpected(rows.error());

  auto stored_installed = meta_get(db, "installed_at");
  if (!stored_installed) return std::unexpected(stored_installed.error());
  std::string installed_at;
  if (*stored_installed) {
    installed_at = **stored_installed;
  } else {
    installed_at = format_ms_utc(now);
    VIGIL_TRY(meta_set(db, "installed_at", installed_at));
  }
  const auto installed_time = parse_rfc3339(installed_at);
  const std::string content_cutoff =
      installed_time ? format_ms_utc(*installed_time - kContentWindow) : installed_at;

  const std::vector<FoundAccount> accounts = read_accounts(collector.roots);
  const std::optional<fs::path> git = cached_git_path(collector.git_path);

  ScanCache cache(db);
  VIGIL_TRY(cache.grow());
  ScanTransaction tx(db);
  VIGIL_TRY(tx.begin());

  std::map<Tool, std::optional<std::string>> account_refs;
  for (const FoundAccount& found : accounts) {
    auto ref = upsert_account(db, tool_as_str(found.tool), found.account);
    if (!ref) return std::unexpected(ref.error());
    if (*ref) account_refs[found.tool] = std::move(*ref);
  }

  auto savepoint = sql_guard([&] { return std::make_unique<FileSavepoint>(db); });
  if (!savepoint) return std::unexpected(savepoint.error());

  StoreWriter writer(db);
  ScanContext ctx{db,
                  *rows,
                  account_refs,
                  format_ms_utc(lookback),
                  installed_at,
                  content_cutoff,
                  collector.config.capture_content,
                  start + kScanDeadline,
                  clocks.monotonic,
                  **savepoint,
                  writer,
                  undo};

  ScanSummary summary;
  std::map<Tool, ToolStats> stats;
  std::vector<Tool> touched;
  std::uint64_t budget = kScanReadBudget;
  bool stopped = false;
  std::uint32_t write_failures = 0;

  for (const Candidate& c : candidates) {
    ToolStats& tool_stats = stats[c.tool];
    ++tool_stats.files_total;
    const std::string key = path_text(c.path);

    if (const FileState* row = rows->find(key);
        row != nullptr && row->size == c.size && row->offset != 0 && row->file_id == c.file_id) {
      ++tool_stats.files_done;
      continue;
    }
    if (stopped || budget == 0 || clocks.monotonic() >= ctx.deadline || stop.stop_requested()) {
      stopped = true;
      continue;
    }

    auto outcome = read_candidate(ctx, c, key, budget);
    if (!outcome) return std::unexpected(outcome.error());
    // A damaged store is no fault of the file: every later file would meet it too.
    if (!*outcome && outcome->error().kind == ErrorKind::store_corrupt)
      return std::unexpected(outcome->error());
    // Another user's file, or one others may write, is no file of the user's: neither read nor
    // counted, and no failure of the tool's (it is refused again, unread, at every scan).
    if (!*outcome && outcome->error().kind == ErrorKind::foreign) {
      --tool_stats.files_total;
      continue;
    }
    if (!*outcome && ctx.write_failed) {
      if (undo == FileUndo::whole_scan) return std::nullopt;
      ++write_failures;
    }
    if (!*outcome) {
      ++tool_stats.files_failed;
      ++summary.files_failed;
      tool_stats.last_error =
          path_text(fs::path(c.path).filename().native()) + ": " + outcome->error().message;
      continue;
    }
    const FileRead& read = **outcome;
    summary.records += read.records;
    if (read.bytes > 0) {
      ++summary.files_read;
      if (std::find(touched.begin(), touched.end(), c.tool) == touched.end()) touched.push_back(c.tool);
    }
    summary.bytes_read += read.bytes;
    budget = read.bytes >= budget ? 0 : budget - read.bytes;
    if (read.done) {
      ++tool_stats.files_done;
    } else {
      stopped = true;
    }
  }

  for (Tool tool : touched) {
    if (const StoreStep step = tool_entry(tool).after_read) VIGIL_TRY(step(db));
    auto written = reaggregate_tool(db, tool_as_str(tool));
    if (!written) return std::unexpected(written.error());
    summary.hourly_rows_changed += *written;
  }

  summary.more = true;
  if (!stopped && !stop.stop_requested()) {
    auto finished = git_pass(db, git, clocks.monotonic() + kGitPassDeadline, clocks.wall,
                             stopping_clock(steady_now, stop));
    if (!finished) return std::unexpected(finished.error());
    summary.more = !*finished;
  }

  if (auto s = meta_set(db, "last_scan", format_sec_utc(clocks.wall())); !s)
    return std::unexpected(s.error());
  VIGIL_TRY(tx.commit());
  if (summary.more) cache.keep_for_next_scan();

  for (Tool tool : kAllTools) {
    auto it = stats.find(tool);
    collector.stats[tool] = it == stats.end() ? ToolStats{} : it->second;
    summary.files_done += collector.stats[tool].files_done;
    summary.files_total += collector.stats[tool].files_total;
  }
  collector.file_undo = write_failures > 0 ? FileUndo::per_file : FileUndo::whole_scan;
  summary.left_out = reads.refused();
  return summary;
}

}  // namespace

Result<ScanSummary> scan(Collector& collector, const ScanClocks& given_clocks) {
  // The owner's stop, taken before anything can put another handle in the collector's place: the
  // scan looks at this one to its end.
  const std::stop_token stop = collector.stop;
  ScanClocks clocks = given_clocks;
  clocks.monotonic = stopping_clock(given_clocks.monotonic, stop);
  // A store moved aside without a fresh one in its place: this is the next open.
  if (!collector.has_store() && !collector.config.data_dir.empty()) {
    auto fresh = open_store(collector.config, clocks.wall);
    if (!fresh) return std::unexpected(fresh.error());
    collector = successor(collector, std::move(*fresh));
  }
  const SteadyTime start = given_clocks.monotonic();
  auto attempt = scan_store(collector, clocks, stop, collector.file_undo);
  if (attempt && !*attempt) {
    // A file's writes failed part-way and the scan's transaction has taken them back together
    // with every other file's: the scan runs again, with each file's writes undone on their own.
    collector.file_undo = FileUndo::per_file;
    attempt = scan_store(collector, clocks, stop, FileUndo::per_file);
  }
  if (!attempt) {
    if (attempt.error().kind == ErrorKind::store_corrupt) {
      // Every later scan would fail the same way: the store is replaced now, and the next scan
      // reads everything into the fresh one.
      replace_corrupt_store(collector, clocks.wall, attempt.error().message);
    }
    return std::unexpected(std::move(attempt.error()));
  }
  if (!*attempt) panic("a scan with a savepoint per file asked to be run again");
  ScanSummary summary = **attempt;
  summary.elapsed_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(given_clocks.monotonic() - start).count());
  return summary;
}

}  // namespace vigil
