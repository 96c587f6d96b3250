// Throughput of the two hot paths of a scan: reading new lines from a large JSON Lines file (plain
// and zstd-compressed) and redacting captured text.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include "collector/reader.hpp"
#include "collector/redact.hpp"

namespace {

namespace fs = std::filesystem;

// A folder for the generated corpus, removed at exit.
class Corpus {
 public:
  Corpus() {
    std::string tmpl = (fs::temp_directory_path() / "vigil-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    // 64u << 20 is 67,108,864 bytes; the generator stops after the first whole record that passes
    // it.
    const std::string jsonl = make_jsonl(64u << 20);
    write(dir_ / "big.jsonl", jsonl);
    // ZSTD_compressBound is the worst-case output size, so the buffer cannot be too small; the
    // resize trims it to the bytes actually produced.
    std::string packed(ZSTD_compressBound(jsonl.size()), '\0');
    packed.resize(ZSTD_compress(packed.data(), packed.size(), jsonl.data(), jsonl.size(), 3));
    write(dir_ / "big.jsonl.zst", packed);
    jsonl_bytes_ = jsonl.size();
  }
  ~Corpus() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path plain() const { return dir_ / "big.jsonl"; }
  fs::path packed() const { return dir_ / "big.jsonl.zst"; }
  std::size_t jsonl_bytes() const { return jsonl_bytes_; }

 private:
  // Transcript-like records: mostly short usage lines, some long message lines with escaped text.
  static std::string make_jsonl(std::size_t size) {
    // A fixed seed gives the same corpus on every run, so results compare between runs.
    std::mt19937 rng(7);
    std::string out;
    // The last record may overshoot size; even the longest one (under 849 words of 5 bytes plus
    // its header) stays within the extra 8192, so the buffer is not reallocated.
    out.reserve(size + 8192);
    // The size test comes before each record, so the output always ends with a complete line.
    for (int n = 0; out.size() < size; ++n) {
      out +=
          R"({"type":"assistant","uuid":"0b6f)" + std::to_string(n) +
          R"(","timestamp":"2026-03-04T10:59:59.999Z","message":{"model":"model-x","usage":{"input_tokens":)" +
          std::to_string(rng() % 5000) + R"(,"output_tokens":)" + std::to_string(rng() % 900) + "}";
      // About one record in four gets a long content field.
      if (rng() % 4 == 0) {
        out += R"(,"content":[{"type":"text","text":")";
        const std::size_t words = 50 + rng() % 800;
        // Words 0, 13, 26 and so on are the two-character JSON escape for a newline, not a real
        // line break, so each record stays on one line.
        for (std::size_t w = 0; w < words; ++w) out += w % 13 == 0 ? "\\n" : "word ";
        out += "\"}]";
      }
      // These braces close the message object and the record.
      out += "}}\n";
    }
    return out;
  }
  static void write(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  fs::path dir_;
  std::size_t jsonl_bytes_ = 0;
};

const Corpus& corpus() {
  // A function-local static is built on first use, so only a benchmark that runs pays for
  // generating the corpus, and it is removed at exit.
  static const Corpus c;
  return c;
}

void read_all(benchmark::State& state, const fs::path& path, bool compressed) {
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    // Each iteration reopens the file and reads from offset 0, so every iteration reads the whole
    // corpus.
    auto file = vigil::open_source_file(path);
    if (!file) {
      state.SkipWithError(file.error().message.c_str());
      return;
    }
    std::size_t lines = 0;
    // The largest uint64 value and a deadline an hour ahead are passed as limits, far beyond what
    // one pass over the corpus takes.
    auto p = vigil::read_lines(*file, 0, compressed, UINT64_MAX, vigil::steady_now() + std::chrono::hours(1),
                               [&](std::string_view line) { lines += !line.empty(); });
    if (!p) {
      state.SkipWithError(p.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(lines);
    bytes += p->bytes_read;
  }
  // Bytes summed over all iterations; the library divides them by the total time.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_ReadLines(benchmark::State& state) {
  read_all(state, corpus().plain(), false);
}
BENCHMARK(BM_ReadLines)->Unit(benchmark::kMillisecond);

void BM_ReadLinesCompressed(benchmark::State& state) {
  read_all(state, corpus().packed(), true);
}
BENCHMARK(BM_ReadLinesCompressed)->Unit(benchmark::kMillisecond);

// A prompt or tool result as assistants capture them: prose, code, a config excerpt, a few secrets.
std::string captured_text(std::size_t size, bool with_secrets) {
  const std::string prose =
      "Let me look at the failing test first. The handler in src/server/routes.ts returns 500 when the "
      "session cookie is missing; we should answer 401 instead and log the request id.\n";
  const std::string code =
      "function connect(opts) {\n  const url = opts.url ?? process.env.DATABASE_URL;\n  if (!url) throw new "
      "Error('no url');\n  return pool.connect({ url, max: 10, idleTimeout: 30_000 });\n}\n";
  const std::string config = "PORT=8080\nLOG_LEVEL=debug\nexport NODE_ENV=production\ntimeout = 30\n";
  const std::string secrets = "export API_KEY=" + std::string(24, 'k') + "\r\nAuthorization: Bearer " +
                              std::string(32, 'b') + "\npostgres://app:" + std::string(12, 'p') +
                              "@db.internal:5432/main\nclient_secret: \"" + std::string(16, 's') + "\"\n";
  std::string out;
  // Whole blocks repeat until the text reaches size.
  while (out.size() < size) {
    out += prose;
    out += code;
    out += config;
    if (with_secrets) out += secrets;
  }
  // Truncating makes the length exact, so the last block may be cut midway.
  out.resize(size);
  return out;
}

void BM_Redact(benchmark::State& state) {
  const std::string text = captured_text(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  // 2048 and 65536 are within the 65536 given here, while 1 << 20 is sixteen times larger.
  for (auto _ : state) benchmark::DoNotOptimize(vigil::redact_capped(text, 65536));
  // Throughput counts the full input length, whatever part of it is redacted.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
// Three sizes times with and without secrets give six runs.
BENCHMARK(BM_Redact)->ArgsProduct({{2048, 65536, 1 << 20}, {0, 1}});

// A hostile text for the web-token rule: "eyJ-" repeated and a final dot, every "eyJ" a start
// whose first part reaches the dot. Redacted whole (`/0`) and capped at 64 KiB as captured (`/1`).
void BM_RedactTokenRun(benchmark::State& state) {
  std::string text;
  while (text.size() < static_cast<std::size_t>(state.range(0))) text += "eyJ-";
  text += ".";
  const bool capped = state.range(1) != 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(capped ? vigil::redact_capped(text, 65536) : vigil::redact(text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
// The 16 << 20 case is 16 MiB of the token pattern before the dot.
BENCHMARK(BM_RedactTokenRun)
    ->ArgsProduct({{65536, 1 << 20, 16 << 20}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

// BENCHMARK_MAIN supplies main, which parses the benchmark flags and runs every registered
// benchmark.
BENCHMARK_MAIN();
