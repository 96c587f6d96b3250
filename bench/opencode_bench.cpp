// What reading a large OpenCode database costs: the scan reads the whole look-back window of the
// `message` table again every time the database (or its write-ahead log) changes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include "collector/readers/opencode.hpp"
#include "collector/store.hpp"

namespace {

namespace fs = std::filesystem;

// Row i is created i seconds after this, so even 100,000 rows span under 28 hours and all fall
// after the sink's cutoff of 2026-01-01, inside the look-back window.
constexpr std::int64_t kStartMs = 1769940000000;  // 2026-02-01T10:00:00Z

// An assistant message shaped like OpenCode's, about 700 bytes.
std::string message_json(std::int64_t i, const std::string& session, std::int64_t created) {
  // The index makes each row distinct but deterministic: ids, parent ids and the token counts
  // below all derive from it.
  const std::string n = std::to_string(i);
  // The token fields cycle with i, e.g. i = 1000 gives input 1300, output 300, reasoning 40, cache
  // read 46000 and cache write 1000; completed is always 4200 ms after created.
  return R"({"id":"msg_)" + n + R"(","sessionID":")" + session +
         R"(","role":"assistant","time":{"created":)" + std::to_string(created) + R"(,"completed":)" +
         std::to_string(created + 4200) + R"(},"parentID":"msg_parent_)" + n +
         R"(","modelID":"claude-sonnet-4-5","providerID":"anthropic","mode":"build",)"
         R"("path":{"cwd":"/home/dev/projects/service-api","root":"/home/dev/projects/service-api"},)"
         R"("system":["You are a coding agent working in a repository; follow the user's instructions."],)"
         R"("summary":false,"cost":0.0123,"tokens":{"input":)" +
         std::to_string(1200 + i % 900) + R"(,"output":)" + std::to_string(300 + i % 250) +
         R"(,"reasoning":)" + std::to_string(i % 120) + R"(,"cache":{"read":)" +
         std::to_string(45000 + i % 7000) + R"(,"write":)" + std::to_string(i % 3000) +
         R"(}},"finish":"tool-calls"})";
}

class Database {
 public:
  // Every 200 consecutive rows share a session, so 10,000 rows make 50 sessions and 100,000 make
  // 500.
  explicit Database(std::int64_t rows) {
    std::string tmpl = (fs::temp_directory_path() / "vigil-bench-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, which is why it gets the string's buffer.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    // This connection is local and closes when the constructor returns, so the reader later opens
    // the file by itself.
    SQLite::Database db((dir_ / "opencode.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // In WAL mode the database is read through both the main file and its write-ahead log, the
    // case the header describes.
    db.exec("PRAGMA journal_mode=WAL");
    db.exec(
        "CREATE TABLE message(id TEXT PRIMARY KEY, session_id TEXT NOT NULL, time_created INTEGER NOT NULL, "
        "time_updated INTEGER NOT NULL, data TEXT NOT NULL)");
    db.exec("CREATE INDEX message_session ON message(session_id)");
    // All inserts share one transaction; otherwise each insert would commit on its own and
    // building 100,000 rows would dominate the run.
    SQLite::Transaction tx(db);
    // ?3 appears twice, so time_updated always equals time_created.
    SQLite::Statement insert(db, "INSERT INTO message VALUES(?1,?2,?3,?3,?4)");
    for (std::int64_t i = 0; i < rows; ++i) {
      const std::string session = "ses_" + std::to_string(i / 200);
      const std::int64_t created = kStartMs + i * 1000;
      const std::string data = message_json(i, session, created);
      insert.bind(1, "msg_" + std::to_string(i));
      insert.bind(2, session);
      insert.bind(3, created);
      insert.bind(4, data);
      insert.exec();
      // Resetting after each exec lets the same prepared statement take the next row's bindings.
      insert.reset();
      // Only the JSON column is counted, so the reported bytes per second refer to message JSON,
      // not ids or the index.
      bytes_ += static_cast<std::int64_t>(data.size());
    }
    tx.commit();
  }
  ~Database() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Copies are forbidden so two objects never remove the same folder.
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  fs::path path() const { return dir_ / "opencode.db"; }
  std::int64_t bytes() const { return bytes_; }

 private:
  fs::path dir_;
  std::int64_t bytes_ = 0;
};

const Database& database(std::int64_t rows) {
  // The static map keeps one database per row count across repetitions and removes them at exit;
  // unique_ptr holds them because Database cannot be copied.
  static std::map<std::int64_t, std::unique_ptr<Database>> made;
  auto& slot = made[rows];
  if (!slot) slot = std::make_unique<Database>(rows);
  return *slot;
}

void BM_ReadOpencodeDb(benchmark::State& state) {
  // The database is built outside the timed loop, on the first call for this row count.
  const Database& db = database(state.range(0));
  for (auto _ : state) {
    // A fresh sink per iteration keeps results from piling up across iterations.
    vigil::RecordSink sink;
    sink.lookback_cutoff = "2026-01-01T00:00:00.000Z";
    sink.installed_at = sink.lookback_cutoff;
    sink.content_cutoff = sink.lookback_cutoff;
    const auto status = vigil::read_opencode_db(db.path(), sink);
    // SkipWithError only marks the run as failed; the loop goes on to its end.
    if (!status) state.SkipWithError(status.error().message.c_str());
    benchmark::DoNotOptimize(sink.usage.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * db.bytes());
}
BENCHMARK(BM_ReadOpencodeDb)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  vigil::configure_sqlite();  // as the program does at start
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
