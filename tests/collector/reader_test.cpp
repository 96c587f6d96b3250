/*
 * Exercises the collector's source-file reader: opening and refusing files, read_lines over plain
 * and zstd files, file identity text, tail hashes and read_source_file's decisions. read_file
 * opens a path and drives read_lines with a callback that collects lines and checks each line's
 * buffer slack. Progress is compared as ReadProgress{offset, bytes_read, at_end}. The other
 * helpers append to files and build concatenated zstd frames. Later tests build FileState rows
 * from a full read, edit or rewrite the file, and check the decision read_source_file makes.
 */
#include "collector/reader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "support/temp_dir.hpp"

namespace vigil {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// The largest value, so no read in these tests stops for its budget.
constexpr std::uint64_t kNoBudget = UINT64_MAX;

// A deadline a day away, so the deadline never stops a read unless a test passes its own clock.
SteadyTime far_future() {
  return steady_now() + std::chrono::hours(24);
}

struct Read {
  std::vector<std::string> lines;
  ReadProgress progress;
};

// If the open fails, the test is marked failed and an empty Read is returned. If the read fails,
// progress keeps its default.
Read read_file(const fs::path& path, std::uint64_t start = 0, std::uint64_t budget = kNoBudget,
               bool compressed = false, const MonotonicClock& clock = steady_now,
               SteadyTime deadline = far_future()) {
  auto file = open_source_file(path);
  EXPECT_TRUE(file.has_value()) << (file ? "" : file.error().message);
  if (!file) return {};
  Read r;
  // Every line comes with its promised slack inside the buffer, however the buffer grew or a long
  // line was skipped.
  std::vector<char> buffer;
  const auto on_line = [&](std::string_view line) {
    // The callback sees `buffer` through the pointer passed to read_lines, so it can check that
    // kLineSlack bytes remain after the line's end.
    EXPECT_LE(line.data() + line.size() + kLineSlack, buffer.data() + buffer.size()) << r.lines.size();
    r.lines.emplace_back(line);
  };
  auto p = read_lines(*file, start, compressed, budget, deadline, on_line, clock, &buffer);
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message);
  if (p) r.progress = *p;
  return r;
}

void append(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Each part becomes its own frame at level 3, so the reader must carry on across frame boundaries
// and across lines split between frames.
std::string zstd_frames(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    std::string frame(ZSTD_compressBound(part.size()), '\0');
    const std::size_t n = ZSTD_compress(frame.data(), frame.size(), part.data(), part.size(), 3);
    EXPECT_FALSE(ZSTD_isError(n));
    frame.resize(n);
    out += frame;
  }
  return out;
}

TEST(ReadLines, LineEndsAndPartialLastLines) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> lines;
    std::uint64_t offset;
  };
  const Case cases[] = {
      {"crlf and lf", "a\r\nb\n", {"a", "b"}, 5},
      {"empty lines", "\r\n\n", {"", ""}, 3},
      {"inner carriage return stays", "a\rb\n", {"a\rb"}, 4},
      {"only one carriage return is removed", "a\r\r\n", {"a\r"}, 4},
      {"partial last line is left", "x\n{\"partial\":", {"x"}, 2},
      {"empty file", "", {}, 0},
      {"bytes are not checked as UTF-8", "\xFF\xFE\n", {"\xFF\xFE"}, 3},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    const Read r = read_file(dir.write("f.jsonl", c.content));
    EXPECT_EQ(r.lines, c.lines) << c.name;
    // Starting at 0, offset and bytes_read are equal: "x\n{\"partial\":" gives 2 for both, because
    // a partial last line is never consumed.
    EXPECT_EQ(r.progress, (ReadProgress{c.offset, c.offset, true})) << c.name;
  }
}

TEST(ReadLines, ContinuesFromTheOffsetAndParsesAFinishedPartialLine) {
  test::TempDir dir;
  const auto path = dir.write("f.jsonl", "one\ntw");
  Read r = read_file(path);
  EXPECT_EQ(r.lines, std::vector<std::string>{"one"});
  EXPECT_EQ(r.progress, (ReadProgress{4, 4, true}));

  append(path, "o\nthree\n");
  r = read_file(path, 4);
  EXPECT_EQ(r.lines, (std::vector<std::string>{"two", "three"}));
  // "one\ntwo\nthree\n" is 14 bytes; reading from 4 consumes "two\nthree\n", which is 10.
  EXPECT_EQ(r.progress, (ReadProgress{14, 10, true}));
}

TEST(ReadLines, OverLongLines) {
  test::TempDir dir;
  const std::string max_line(kLineReadLimit - 1, 'm');  // 8 MiB, the longest line parsed
  const std::string too_long(kLineReadLimit, 'x');

  Read r = read_file(dir.write("a.jsonl", max_line + "\n" + too_long + "\nnext\n"));
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0].size(), max_line.size());
  EXPECT_EQ(r.lines[1], "next");
  // The three line feeds plus "next" add 7 bytes. The too-long line is skipped but still counted
  // in the offset.
  EXPECT_EQ(r.progress.offset, max_line.size() + too_long.size() + 7);
  EXPECT_TRUE(r.progress.at_end);

  // Skipped in several pieces, never held whole.
  const std::string huge(3 * kSkipChunk + 5, 'h');
  r = read_file(dir.write("b.jsonl", "a\n" + huge + "\r\nb\n"));
  EXPECT_EQ(r.lines, (std::vector<std::string>{"a", "b"}));
  // Skipped bytes count as read: 2 for "a\n", all of huge, 2 for its "\r\n" and 2 for "b\n".
  EXPECT_EQ(r.progress.bytes_read, 2 + huge.size() + 2 + 2);

  // Not finished yet: left unconsumed on every read until its line feed arrives.
  const auto path = dir.write("c.jsonl", "a\n" + too_long);
  // The same read runs twice to show that nothing is consumed: offset stays 2, bytes_read 0, and
  // the read still reports at_end.
  for (int i = 0; i < 2; ++i) {
    r = read_file(path, 2);
    EXPECT_TRUE(r.lines.empty());
    EXPECT_EQ(r.progress, (ReadProgress{2, 0, true}));
  }
  append(path, "\nz\n");
  r = read_file(path, 2);
  EXPECT_EQ(r.lines, std::vector<std::string>{"z"});
  // After 2 comes the skipped line, then 3 for "\nz\n".
  EXPECT_EQ(r.progress.offset, 2 + too_long.size() + 3);
}

// Short lines whose ends fall on every position around the end of the first read: the line that
// ends where the read stopped still has its slack after it (read_file checks every line).
TEST(ReadLines, LinesAtTheEndOfAFullReadKeepTheirSlack) {
  test::TempDir dir;
  // The two lead lengths differ by one byte, which shifts every later line end by one relative to
  // the read size. 401 lines means the lead line plus 400 "b" lines.
  for (const std::size_t lead : {2 * kReadBuffer - 400, 2 * kReadBuffer - 399}) {
    std::string content(lead, 'a');
    content += '\n';
    for (int i = 0; i < 400; ++i) content += "b\n";
    const Read r = read_file(dir.write("f.jsonl", content));
    EXPECT_EQ(r.lines.size(), 401u);
  }
}

TEST(ReadLines, BudgetStopsAfterTheLineThatReachesIt) {
  test::TempDir dir;
  const auto path = dir.write("f.jsonl", "first\nlast\n");
  // A one-byte budget is reached by "first\n" (6 bytes), so the read stops after it and is not at
  // the end. At offset 11 nothing remains, and at_end is true.
  Read r = read_file(path, 0, 1);
  EXPECT_EQ(r.lines, std::vector<std::string>{"first"});
  EXPECT_EQ(r.progress, (ReadProgress{6, 6, false}));

  r = read_file(path, 6, 1);
  EXPECT_EQ(r.lines, std::vector<std::string>{"last"});
  EXPECT_EQ(r.progress, (ReadProgress{11, 5, false}));

  r = read_file(path, 11, 1);
  EXPECT_TRUE(r.lines.empty());
  EXPECT_EQ(r.progress, (ReadProgress{11, 0, true}));
}

TEST(ReadLines, ClockIsReadEverySixtyFourLines) {
  test::TempDir dir;
  std::string content;
  for (int i = 0; i < 500; ++i) content += "{\"n\":" + std::to_string(i) + "}\n";
  const auto path = dir.write("f.jsonl", content);

  const SteadyTime t0{};
  int reads = 0;
  const MonotonicClock counting = [&] {
    ++reads;
    return t0;
  };
  // Deadline already past: the first look at the clock, after line 64, stops the read.
  Read r = read_file(path, 0, kNoBudget, false, counting, t0);
  EXPECT_EQ(r.lines.size(), 64u);
  EXPECT_FALSE(r.progress.at_end);
  EXPECT_EQ(reads, 1);

  reads = 0;
  r = read_file(path, 0, kNoBudget, false, counting, t0 + seconds(1));
  EXPECT_EQ(r.lines.size(), 500u);
  EXPECT_TRUE(r.progress.at_end);
  EXPECT_EQ(reads, 500 / 64);
}

TEST(ReadLines, CompressedFilesAreReadWhole) {
  test::TempDir dir;
  // The second frame ends in an unfinished line, which a compressed read never delivers.
  const std::string packed = zstd_frames({"a\r\nb\n", "c\nunfinished"});
  const auto path = dir.write("rollout.jsonl.zst", packed);
  // The start offset and the budget do not apply.
  const Read r = read_file(path, 3, 1, true);
  EXPECT_EQ(r.lines, (std::vector<std::string>{"a", "b", "c"}));
  // Offset is the whole compressed size. bytes_read is 7, the decompressed bytes of complete
  // lines: 5 for "a\r\nb\n" and 2 for "c\n".
  EXPECT_EQ(r.progress, (ReadProgress{packed.size(), 7, true}));
}

TEST(ReadLines, CompressedReadStoppedByItsDeadlineIsNotAtTheEnd) {
  test::TempDir dir;
  std::string content;
  for (int i = 0; i < 200; ++i) content += "line\n";
  const auto path = dir.write("rollout.jsonl.zst", zstd_frames({content}));
  // The read's own deadline is an hour from its start; the clock jumps past it at once.
  SteadyTime now{};
  // Each call jumps the clock forward by more than kCompressedDeadline. The first reading fixes
  // the start, and the next one, after 64 lines, is already past the deadline.
  const MonotonicClock clock = [&] {
    const SteadyTime t = now;
    now += kCompressedDeadline + seconds(1);
    return t;
  };
  const Read r = read_file(path, 0, kNoBudget, true, clock);
  EXPECT_EQ(r.lines.size(), 64u);
  EXPECT_FALSE(r.progress.at_end);
}

TEST(ReadLines, CompressedFailures) {
  test::TempDir dir;
  const std::string packed = zstd_frames({"a\nb\nc\n"});
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"truncated", packed.substr(0, packed.size() - 3)},
      {"not zstd", "plain text\n"},
  };
  for (const Case& c : cases) {
    auto file = open_source_file(dir.write("x.jsonl.zst", c.bytes));
    ASSERT_TRUE(file);
    auto r = read_lines(*file, 0, true, kNoBudget, far_future(), [](std::string_view) {});
    EXPECT_FALSE(r.has_value()) << c.name;
  }
}

TEST(ReadLines, CompressedDataReadsAsEndedAtTheCap) {
  // 1 MiB lines compress to almost nothing. The stream ends at the cap: the lines before it are
  // read, the rest of the file is not, and the read is complete (a file refused for its size would
  // be decompressed again by every later scan).
  test::TempDir dir;
  const std::string line(1u << 20, 'a');
  // Each chunk is 1 MiB including its line feed. The loop writes one chunk fewer than fit under
  // the cap, so the expected counts are the full chunks plus "short\n" (6 bytes).
  const std::string chunk = line.substr(1) + "\n";
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  std::string packed;
  std::string out(ZSTD_CStreamOutSize(), '\0');
  // For ZSTD_e_continue the loop runs until all input is taken. For ZSTD_e_end it runs until
  // compressStream2 reports nothing left, which means the frame is fully flushed.
  auto feed = [&](std::string_view in, ZSTD_EndDirective mode) {
    ZSTD_inBuffer ib{in.data(), in.size(), 0};
    for (;;) {
      ZSTD_outBuffer ob{out.data(), out.size(), 0};
      const std::size_t left = ZSTD_compressStream2(cctx, &ob, &ib, mode);
      ASSERT_FALSE(ZSTD_isError(left));
      packed.append(out.data(), ob.pos);
      if (mode == ZSTD_e_end ? left == 0 : ib.pos == ib.size) break;
    }
  };
  // The last line before the cap is cut by it, and lines follow beyond it.
  for (std::uint64_t i = 0; i + 1 < kCompressedOutputCap / chunk.size(); ++i) feed(chunk, ZSTD_e_continue);
  feed("short\n", ZSTD_e_continue);
  feed(chunk, ZSTD_e_continue);
  feed("beyond\n", ZSTD_e_end);
  ZSTD_freeCCtx(cctx);

  const auto path = dir.write("big.jsonl.zst", packed);
  auto file = open_source_file(path);
  ASSERT_TRUE(file);
  std::uint64_t lines = 0;
  std::string last;
  auto r = read_lines(*file, 0, true, kNoBudget, far_future(), [&](std::string_view line) {
    ++lines;
    // Only the first 8 bytes are kept, so the 1 MiB lines are not copied.
    last = line.substr(0, 8);
  });
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(lines, kCompressedOutputCap / chunk.size());
  EXPECT_EQ(last, "short");
  EXPECT_TRUE(r->at_end);
  // Offset is the whole file size even though decompression stopped at the cap, so a later scan
  // sees nothing new.
  EXPECT_EQ(r->offset, fs::file_size(path));
  EXPECT_EQ(r->bytes_read, kCompressedOutputCap - chunk.size() + 6);
}

TEST(OpenSourceFile, RefusesWhatIsNotARegularFile) {
  test::TempDir dir;
  const auto target = dir.write("real.jsonl", "a\n");
  // A symlink, even to a regular file, a directory and a FIFO are each refused with
  // kNotRegularFile. A missing file gives the system's error text instead.
  fs::create_symlink(target, dir / "link.jsonl");
  fs::create_directory(dir / "folder.jsonl");
  ASSERT_EQ(mkfifo((dir / "pipe.jsonl").c_str(), 0600), 0);
  for (const char* name : {"link.jsonl", "folder.jsonl", "pipe.jsonl"}) {
    auto f = open_source_file(dir / name);
    ASSERT_FALSE(f.has_value()) << name;
    EXPECT_EQ(f.error().message, kNotRegularFile) << name;
  }
  auto missing = open_source_file(dir / "missing.jsonl");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "No such file or directory");
}

TEST(OpenSourceFile, RefusesFilesOverTheSizeCap) {
  test::TempDir dir;
  const auto path = dir.write("big.jsonl", "");
  fs::resize_file(path, 600'000'000);  // sparse: takes no room
  auto f = open_source_file(path);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().message, kFileOverSizeCap);
}

TEST(FileIdentity, StableForOneFileNewForARecreatedOne) {
  test::TempDir dir;
  const auto path = dir.write("s.jsonl", "a\n");
  const auto first = open_source_file(path);
  ASSERT_TRUE(first);
  append(path, "b\n");
  const auto again = open_source_file(path);
  ASSERT_TRUE(again);
  // Appending keeps the identity, and stat_path on the path agrees with the open file's meta.
  EXPECT_EQ(file_id_text(first->meta()), file_id_text(again->meta()));
  EXPECT_EQ(file_id_text(*stat_path(path)), file_id_text(first->meta()));

  fs::remove(path);
  dir.write("s.jsonl", "a\nb\n");
  // Removing the file and writing it again must give a different identity, even though the content
  // matches an earlier state.
  EXPECT_NE(file_id_text(*stat_path(path)), file_id_text(first->meta()));

  FileMeta m;
  // With a birth time the text starts with 'c'. Without one it is 'i', then dev, '.', ino, as in
  // "i2049.77".
  m.birth_time = to_file_time(0, 100);
  EXPECT_EQ(file_id_text(m), "c116444736000000001");
  m.birth_time.reset();
  m.dev = 2049;
  m.ino = 77;
  EXPECT_EQ(file_id_text(m), "i2049.77");
}

TEST(TailHash, HashesTheWindowBeforeTheOffset) {
  test::TempDir dir;
  std::string content;
  for (int i = 0; i < 1000; ++i) content += "line " + std::to_string(i) + "\n";
  auto file = open_source_file(dir.write("f.jsonl", content));
  ASSERT_TRUE(file);
  // At most 4096 bytes before the offset are hashed, and sha256_hex with 12 gives 24 hex
  // characters. Offset 10 hashes bytes 0–9; offset 6000 hashes bytes 1904–5999. An offset past the
  // end gives no hash.
  EXPECT_EQ(*tail_hash(*file, 10), sha256_hex(content.substr(0, 10), 12));
  EXPECT_EQ(*tail_hash(*file, 6000), sha256_hex(content.substr(6000 - 4096, 4096), 12));
  EXPECT_EQ(tail_hash(*file, 6000)->size(), 24u);
  EXPECT_FALSE(tail_hash(*file, content.size() + 1).has_value());
}

// The state a scan would store after reading the file at `path` to its end.
FileState state_after_full_read(const fs::path& path) {
  auto file = open_source_file(path);
  const Read r = read_file(path);
  // Fields in order: path, tool, file id, size at the read, offset, hash of the window before the
  // offset, and an empty last field.
  return FileState{path.string(),
                   "codex",
                   file_id_text(file->meta()),
                   file->meta().size,
                   r.progress.offset,
                   *tail_hash(*file, r.progress.offset),
                   ""};
}

TEST(ReadSourceFile, Decisions) {
  test::TempDir dir;
  const std::string body = "{\"a\":1}\n{\"b\":2}\n";
  struct Case {
    const char* name;
    // A non-empty value replaces the file after the row is taken.
    std::string content_after;  // the file when examined again (empty: unchanged)
    bool recreate = false;
    // Edits the stored row before the decision, to simulate states a scan could have left.
    void (*edit_row)(FileState&) = nullptr;
    bool no_row = false;
    ReadDecision expected;
  };
  const Case cases[] = {
      {"no stored state", "", false, nullptr, true, ReadDecision::Restart},
      {"unchanged", "", false, nullptr, false, ReadDecision::Unchanged},
      {"grew", body + "{\"c\":3}\n", false, nullptr, false, ReadDecision::Continue},
      {"grew by a partial line only", body + "{\"c\"", false, nullptr, false, ReadDecision::Continue},
      {"shrank below the offset", "{\"a\":1}\n", false, nullptr, false, ReadDecision::Restart},
      {"bytes before the offset changed", "{\"a\":9}\n{\"b\":2}\n{\"c\":3}\n", false, nullptr, false,
       ReadDecision::Restart},
      {"deleted and created again", "", true, nullptr, false, ReadDecision::Restart},
      {"other identity", "", false, [](FileState& s) { s.file_id = "c1"; }, false, ReadDecision::Restart},
      {"offset 0 always restarts", "", false,
       [](FileState& s) {
         // Even an unchanged file restarts when the stored offset is 0.
         s.offset = 0;
         s.tail_hash.clear();
       },
       false, ReadDecision::Restart},
      {"read stopped early continues", "", false,
       [](FileState& s) {
         // Size 0 marks a read that stopped early, so the read continues from offset 8 although
         // the file is unchanged.
         s.size = 0;
         s.offset = 8;
         s.tail_hash = sha256_hex("{\"a\":1}\n", 12);
       },
       false, ReadDecision::Continue},
      {"partial last line left at the end", "", false,
       [](FileState& s) {
         // The size still matches the file and the hash of the first line matches, so nothing new
         // has arrived.
         s.offset = 8;
         s.tail_hash = sha256_hex("{\"a\":1}\n", 12);
       },
       false, ReadDecision::Unchanged},
  };
  for (const Case& c : cases) {
    // The file is rewritten for every case and removed after it, so the recreate case and the
    // others start from the same body.
    const auto path = dir.write("case.jsonl", body);
    FileState row = state_after_full_read(path);
    if (c.edit_row) c.edit_row(row);
    if (c.recreate) {
      fs::remove(path);
      dir.write("case.jsonl", body);
    } else if (!c.content_after.empty()) {
      dir.write("case.jsonl", c.content_after);
    }
    auto file = open_source_file(path);
    ASSERT_TRUE(file) << c.name;
    // no_row passes nullptr. The last argument is false for these plain files and true for the
    // .zst file below.
    EXPECT_EQ(read_source_file(*file, file->meta(), c.no_row ? nullptr : &row, false), c.expected) << c.name;
    fs::remove(path);
  }
}

TEST(ReadSourceFile, CompressedFilesAreUnchangedOrReadAgain) {
  test::TempDir dir;
  const auto path = dir.write("r.jsonl.zst", zstd_frames({"a\n"}));
  auto file = open_source_file(path);
  ASSERT_TRUE(file);
  FileState row{
      path.string(), "codex", file_id_text(file->meta()), file->meta().size, file->meta().size, "", ""};
  EXPECT_EQ(read_source_file(*file, file->meta(), &row, true), ReadDecision::Unchanged);
  // A read that stopped early is stored with size 0 and so is read again.
  row.size = 0;
  EXPECT_EQ(read_source_file(*file, file->meta(), &row, true), ReadDecision::Restart);
}

}  // namespace
}  // namespace vigil
