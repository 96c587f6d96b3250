/*
 * Checks usage_limits_view and limits_view_json against a real store, files written into a
 * temporary folder, and a steady clock that only the test moves. The fixture opens the store,
 * inserts rows with plain SQL, and places claude settings, a claude reading file and codex session
 * files. It reads the view through sources that return its current roots, a fixed wall time and
 * one shared CodexProbeCache. The tests cover tool order, the claude hook and reading rules, the
 * exact JSON shape, how a codex session file and the live probe are weighed, and the cache's
 * 900-second keeping, waiting and exception behaviour.
 */
#include "app/local/limits_view.hpp"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <nlohmann/json.hpp>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "collector/store.hpp"
#include "support/temp_dir.hpp"

namespace vigil::app::local {

// Failures show the entry as the page would get it.
void PrintTo(const ToolLimits& entry, std::ostream* out) {
  *out << limits_view_json({entry}).dump();
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

// Converts RFC 3339 text to Unix milliseconds. value() throws when the text doesn't parse, which
// fails the test right there.
std::int64_t ms_of(std::string_view rfc3339) {
  return to_unix_ms(parse_rfc3339(rfc3339).value());
}

// Every view is built at this wall time. The cases place reset and reading times around it, off by
// a few milliseconds.
const std::int64_t kNow = ms_of("2026-01-02T12:00:00Z");
constexpr std::string_view kTurnOn = "Turn on Claude Code limits to see your 5-hour and weekly use here.";
constexpr std::string_view kNoReading = "Appears after your next Claude Code message.";
constexpr std::string_view kNoPlanLimits =
    "Claude Code didn't report plan limits. They show for Pro and Max sign-ins, not API keys.";
constexpr std::string_view kOld = "Older reading. It updates on your next Claude Code message.";
constexpr std::string_view kCodexNote =
    "Codex hasn't saved a limits reading yet. It writes one during each session, so this fills in after you "
    "next use Codex.";

// A real store in the data folder, the assistants' folders beside it, a fixed clock and a Codex
// probe that counts its runs.
class LimitsViewTest : public ::testing::Test {
 protected:
  // open_store creates the store under data/ before any test inserts rows or builds a view. A
  // failure to open throws, so the fixture itself fails.
  LimitsViewTest() {
    CollectorConfig config;
    config.data_dir = data_dir();
    config.roots = ToolRoots{};
    auto opened = open_store(config);
    if (!opened) throw std::runtime_error(opened.error().message);
  }

  fs::path data_dir() const { return dir_ / "data"; }
  // Each statement opens its own read-write connection to collector.sqlite, so the rows are
  // committed before the next view reads them.
  void exec(const std::string& sql) {
    SQLite::Database db((data_dir() / "collector.sqlite").string(), SQLite::OPEN_READWRITE);
    db.exec(sql);
  }
  void session(std::string_view tool, std::string_view id) {
    exec("INSERT INTO sessions(tool, session_id) VALUES('" + std::string(tool) + "','" + std::string(id) +
         "')");
  }
  // plan_sql is SQL text rather than a value, so a string plan carries its own quotes, as in
  // 'pro'.
  void plan(std::string_view tool, std::string_view ref, std::string_view plan_sql) {
    exec("INSERT INTO accounts(tool, account_ref, plan) VALUES('" + std::string(tool) + "','" +
         std::string(ref) + "'," + std::string(plan_sql) + ")");
  }

  // Claude Code found on disk, its settings holding `settings` (none: no file).
  void claude(std::optional<std::string> settings) {
    // Puts a claude home containing a projects folder into the roots. A settings file is written
    // only when one is given, so an earlier file stays in place, which is why the hook test
    // removes it itself.
    const auto home = dir_ / "claude";
    fs::create_directories(home / "projects");
    roots_.claude_homes = {home};
    if (settings) dir_.write("claude/settings.json", *settings);
  }
  // The statusLine command carries "--claude-statusline", which the view reads as the hook being
  // on. The hook test shows that another command, or the flag inside a string statusLine, reads as
  // off.
  void hook_on() {
    claude(
        R"({"model":"x","statusLine":{"type":"command","command":"\"/opt/vigil\" --claude-statusline \"/d/claude-statusline.json\""}})");
  }
  // The reading file lives in the data folder, not in the claude home.
  void claude_reading(std::string_view text) { dir_.write("data/claude-rate-limits.json", text); }

  // A Codex home whose newest session file holds one rate-limits line read at `at`.
  void codex_session(std::string_view at, std::string_view plan_type = "") {
    // The line's timestamp becomes the reading time. The expected entries show that primary, with
    // its 300-minute window, becomes "5h" at 30 and secondary becomes "Week" at 60, both without
    // reset times.
    const auto home = dir_ / "codex";
    roots_.codex_homes = {home};
    std::string limits =
        R"({"primary":{"used_percent":30,"window_minutes":300},"secondary":{"used_percent":60}})";
    // plan_type is inserted just before the closing brace of rate_limits.
    if (!plan_type.empty())
      limits.insert(limits.size() - 1, R"(,"plan_type":")" + std::string(plan_type) + "\"");
    dir_.write("codex/sessions/2026/01/02/rollout-a.jsonl",
               R"({"timestamp":")" + std::string(at) + R"(","payload":{"type":"token_count","rate_limits":)" +
                   limits + "}}\n");
  }
  // A codex home with no session files, so the probe is the only possible reading.
  void codex_home_only() {
    fs::create_directories(dir_ / "codex");
    roots_.codex_homes = {dir_ / "codex"};
  }
  void cursor() {
    fs::create_directories(dir_ / "cursor");
    roots_.cursor_dirs = {dir_ / "cursor"};
  }

  // The lambda reads roots_ on every view, so a test can change the roots between views. The cache
  // is the same object across views, which is what lets it keep a probe result.
  LimitsSources sources() {
    return {.codex = cache_, .roots = [this] { return roots_; }, .now = [] { return from_unix_ms(kNow); }};
  }
  LimitsView view() {
    auto v = usage_limits_view(data_dir(), sources());
    // Turns a failed view into an exception carrying its message, so the test stops with that
    // text.
    if (!v) throw std::runtime_error(v.error().message);
    return *v;
  }
  std::string json() { return limits_view_json(view()).dump(); }

  TempDir dir_;
  ToolRoots roots_;
  int probes_ = 0;
  std::optional<LimitsReading> probe_answer_;
  // The cache's clock. Tests advance it by hand to cross the 900-second keeping time.
  std::chrono::steady_clock::time_point steady_{};
  // The probe counts its runs and returns whatever probe_answer_ holds at the moment it runs.
  std::shared_ptr<CodexProbeCache> cache_ = std::make_shared<CodexProbeCache>(
      [this](std::int64_t) {
        ++probes_;
        return probe_answer_;
      },
      [this] { return steady_; });
};

// Builds an expected entry with every field spelled out, in the order ToolLimits declares them:
// tool, plan, status, windows, note, as_of, hook.
ToolLimits entry(std::string tool, std::optional<std::string> plan, std::string_view status,
                 std::vector<LimitWindow> windows, std::optional<std::string> note,
                 std::optional<std::int64_t> as_of, std::optional<bool> hook) {
  return {std::move(tool),
          std::move(plan),
          std::string(status),
          std::move(windows),
          std::move(note),
          as_of,
          hook};
}

TEST_F(LimitsViewTest, NothingInTheStoreAndNoAssistantOnDiskGiveAnEmptyArray) {
  EXPECT_EQ(json(), "[]");
}

TEST_F(LimitsViewTest, AStoreThatCannotBeOpenedFailsTheViewAndIsNotCreated) {
  TempDir empty;
  // Points the view at an empty folder. It must fail without creating collector.sqlite there and
  // without running the probe.
  const auto v = usage_limits_view(empty.path(), sources());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "Vigil's local data couldn't be opened.");
  EXPECT_FALSE(fs::exists(empty / "collector.sqlite"));
  EXPECT_EQ(probes_, 0);
}

TEST_F(LimitsViewTest, StoreToolsComeFirstInByteOrderThenTheAssistantsFoundOnDisk) {
  session("codex", "s1");
  session("copilot", "s2");
  claude(std::nullopt);
  cursor();
  plan("copilot", "a", "'business'");
  // codex and copilot come from the store's sessions, while claude_code and cursor are found only
  // on disk. copilot takes "business" from accounts, and cursor is unavailable with its own note.
  const auto v = view();
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0].tool, "codex");
  EXPECT_EQ(v[1], entry("copilot", "business", "unavailable", {}, "Vigil can't read this tool's limits yet.",
                        std::nullopt, std::nullopt));
  EXPECT_EQ(v[2].tool, "claude_code");
  EXPECT_EQ(v[3], entry("cursor", std::nullopt, "unavailable", {}, "Cursor keeps its limits on its servers.",
                        std::nullopt, std::nullopt));

  // A tool in the store is not listed twice, and sorts by bytes among the store's.
  session("claude_code", "s3");
  // Once claude_code has a session it sorts among the store's tools by bytes and still appears
  // only once. cursor stays after them as a disk-only tool.
  const auto again = view();
  ASSERT_EQ(again.size(), 4u);
  EXPECT_EQ(again[0].tool, "claude_code");
  EXPECT_EQ(again[1].tool, "codex");
  EXPECT_EQ(again[2].tool, "copilot");
  EXPECT_EQ(again[3].tool, "cursor");
}

TEST_F(LimitsViewTest, ClaudeCodeWithTheHookOffAsksToTurnItOn) {
  // Of the two claude_code rows, the later one's "max" is used. codex, whose only row has an empty
  // plan and no home on disk, does not appear in the expected array.
  plan("claude_code", "a", "'pro'");
  plan("claude_code", "b", "'max'");  // a later row wins
  plan("codex", "c", "''");           // empty plans do not count
  const std::string expected =
      R"([{"tool":"claude_code","plan":"max","status":"unavailable","windows":[],"note":")" +
      std::string(kTurnOn) + R"(","as_of":null,"hook":false}])";
  const struct {
    const char* name;
    std::optional<std::string> settings;
  } cases[] = {
      {"no settings file", std::nullopt},
      {"no statusLine", R"({"model":"opus"})"},
      {"someone else's statusLine", R"({"statusLine":{"type":"command","command":"~/bin/line.sh"}})"},
      {"statusLine not an object", R"({"statusLine":"--claude-statusline"})"},
      {"not JSON", "{ // comments\n}"},
      {"not an object", "[]"},
  };
  // Every settings case, including text that isn't JSON and JSON that isn't an object, reads as
  // the hook being off and gives the same entry.
  for (const auto& c : cases) {
    claude(c.settings);
    if (!c.settings) fs::remove(dir_ / "claude/settings.json");
    EXPECT_EQ(json(), expected) << c.name;
  }
}

TEST_F(LimitsViewTest, ClaudeCodeReadingFileAsTheViewShowsIt) {
  hook_on();
  // Both spans are in milliseconds: 86,400,000 is a day and 21,600,000 is six hours.
  const std::int64_t day = 86'400'000;
  const std::int64_t six_hours = 21'600'000;
  const auto at = [](std::int64_t t) { return std::to_string(t); };
  // Builds a reading with 42 for the five-hour window and 7.5 for the weekly one, each with its
  // own reset time, read at read_at.
  const auto both = [&](std::int64_t five_resets, std::int64_t week_resets, std::int64_t read_at) {
    return R"({"five_hour":{"used_percentage":42,"resets_at":)" + at(five_resets) +
           R"(},"seven_day":{"used_percentage":7.5,"resets_at":)" + at(week_resets) +
           R"(},"model":"Opus","at":)" + at(read_at) + "}";
  };
  const std::string reset_both = "The 5-hour and weekly windows reset since last reading.";
  // A window whose reset time is at or before kNow shows 0 with no reset and a note naming it. A
  // reading more than six hours old gets the older-reading sentence, while one exactly six hours
  // old does not. A reading without windows is unavailable with the no-plan-limits note, and text
  // that isn't JSON counts as no reading at all.
  const struct {
    const char* name;
    std::optional<std::string> file;
    // Times must be integers within int64. 1.0, 1.5e15 and values past the int64 range give no
    // time, while the least int64 is kept and counts as old. Percentages outside 0 to 100 are kept
    // as read.
    ToolLimits expected;
  } cases[] = {
      {"no reading yet", std::nullopt,
       entry("claude_code", {}, "unavailable", {}, std::string(kNoReading), {}, true)},
      {"not JSON",
       "{\"at\":", entry("claude_code", {}, "unavailable", {}, std::string(kNoReading), {}, true)},
      {"not an object", "[1]",
       entry("claude_code", {}, "unavailable", {}, std::string(kNoPlanLimits), {}, true)},
      {"time only", R"({"at":)" + at(kNow - 5) + "}",
       entry("claude_code", {}, "unavailable", {}, std::string(kNoPlanLimits), kNow - 5, true)},
      {"both windows current", both(kNow + 1, kNow + day, kNow - 5),
       entry("claude_code", {}, "ok", {{"5h", 42, kNow + 1}, {"Week", 7.5, kNow + day}}, {}, kNow - 5, true)},
      {"five-hour without a number",
       R"({"five_hour":{"used_percentage":null},"seven_day":{"used_percentage":20}})",
       entry("claude_code", {}, "ok", {{"Week", 20, {}}}, {}, {}, true)},
      {"five-hour reset exactly now", both(kNow, kNow + day, kNow - 5),
       entry("claude_code", {}, "ok", {{"5h", 0, {}}, {"Week", 7.5, kNow + day}},
             "The 5-hour window reset since last reading.", kNow - 5, true)},
      {"weekly reset", both(kNow + 1, kNow - 1, kNow - 5),
       entry("claude_code", {}, "ok", {{"5h", 42, kNow + 1}, {"Week", 0, {}}},
             "The weekly window reset since last reading.", kNow - 5, true)},
      {"both reset", both(kNow - 2, kNow - 1, kNow - 5),
       entry("claude_code", {}, "ok", {{"5h", 0, {}}, {"Week", 0, {}}}, reset_both, kNow - 5, true)},
      {"exactly six hours old", both(kNow + 1, kNow + day, kNow - six_hours),
       entry("claude_code", {}, "ok", {{"5h", 42, kNow + 1}, {"Week", 7.5, kNow + day}}, {}, kNow - six_hours,
             true)},
      {"older than six hours, both reset", both(kNow - 2, kNow - 1, kNow - six_hours - 1),
       entry("claude_code", {}, "ok", {{"5h", 0, {}}, {"Week", 0, {}}}, reset_both + " " + std::string(kOld),
             kNow - six_hours - 1, true)},
      {"read in the future", both(kNow + 1, kNow + day, kNow + day),
       entry("claude_code", {}, "ok", {{"5h", 42, kNow + 1}, {"Week", 7.5, kNow + day}}, {}, kNow + day,
             true)},
      {"no windows and old", R"({"at":0})",
       entry("claude_code", {}, "unavailable", {}, std::string(kNoPlanLimits) + " " + std::string(kOld), 0,
             true)},
      // Percentages are shown as read; odd numbers count as unknown and never wrap.
      {"out-of-range values",
       R"({"five_hour":{"used_percentage":150,"resets_at":1.5e15},"seven_day":{"used_percentage":-3,)"
       R"("resets_at":18446744073709551615},"at":9223372036854775808})",
       entry("claude_code", {}, "ok", {{"5h", 150, {}}, {"Week", -3, {}}}, {}, {}, true)},
      {"time as a float", R"({"five_hour":{"used_percentage":1},"at":1.0})",
       entry("claude_code", {}, "ok", {{"5h", 1, {}}}, {}, {}, true)},
      {"earliest time", R"({"five_hour":{"used_percentage":1},"at":-9223372036854775808})",
       entry("claude_code", {}, "ok", {{"5h", 1, {}}}, std::string(kOld),
             std::numeric_limits<std::int64_t>::min(), true)},
  };
  for (const auto& c : cases) {
    // Every case starts with no reading file, so no case sees the previous case's file.
    fs::remove(data_dir() / "claude-rate-limits.json");
    if (c.file) claude_reading(*c.file);
    const auto v = view();
    ASSERT_EQ(v.size(), 1u) << c.name;
    EXPECT_EQ(v[0], c.expected) << c.name;
  }
}

TEST_F(LimitsViewTest, ANamedPipeInTheReadingsPlaceIsNoReadingAndIsNotWaitedOn) {
  hook_on();
  fs::create_directories(data_dir());
  // A named pipe sits where the reading file belongs. Opening it for reading could block, and the
  // view must treat it as no reading instead.
  ASSERT_EQ(::mkfifo((data_dir() / "claude-rate-limits.json").c_str(), 0600), 0);
  const auto v = view();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0], entry("claude_code", {}, "unavailable", {}, std::string(kNoReading), {}, true));
}

TEST_F(LimitsViewTest, TheAnswerIsWrittenWithItsKeysInOrderAndFloatsAsFloats) {
  hook_on();
  // Keys come out in a fixed order and use is written as a float, so 42 becomes 42.0. Only the
  // claude_code entry carries "hook", and a codex home without a reading gets its note.
  claude_reading(R"({"five_hour":{"used_percentage":42,"resets_at":1767369600000},"at":1767355200000})");
  codex_home_only();
  EXPECT_EQ(json(),
            R"([{"tool":"claude_code","plan":null,"status":"ok","windows":[{"label":"5h","used_pct":42.0,)"
            R"("resets_at":1767369600000}],"note":null,"as_of":1767355200000,"hook":true},)"
            R"({"tool":"codex","plan":null,"status":"unavailable","windows":[],"note":")" +
                std::string(kCodexNote) + R"(","as_of":null}])");

  // A NaN use and a missing reset time are both written as null. An entry whose hook is empty has
  // no "hook" key at all.
  const LimitsView odd = {entry("codex", "pro", "ok", {{"3d", std::nan(""), {}}}, {}, 5, {})};
  EXPECT_EQ(limits_view_json(odd).dump(),
            R"([{"tool":"codex","plan":"pro","status":"ok","windows":[{"label":"3d","used_pct":null,)"
            R"("resets_at":null}],"note":null,"as_of":5}])");
}

TEST_F(LimitsViewTest, CodexShowsTheNewerOfItsSessionFilesAndTheLiveProbe) {
  // "team" is the plan shown when the chosen codex reading carries none.
  plan("codex", "acct", "'team'");
  const std::int64_t read_at = ms_of("2026-01-02T11:00:00Z");
  // The live reading is dated read_at, the same instant as the session line written below.
  const LimitsReading live{{{"5h", 10, kNow + 60'000}}, "pro", read_at};

  // Neither: the note, and the plan from the accounts.
  codex_home_only();
  EXPECT_EQ(view(), (LimitsView{entry("codex", "team", "unavailable", {}, std::string(kCodexNote), {}, {})}));

  // The session file alone; its reading has no plan, so the account's shows.
  codex_session("2026-01-02T11:00:00Z");
  // Advancing the cache clock by a full 900 seconds makes the next view probe again instead of
  // reusing the kept empty result.
  steady_ += 900s;
  EXPECT_EQ(view(),
            (LimitsView{entry("codex", "team", "ok", {{"5h", 30, {}}, {"Week", 60, {}}}, {}, read_at, {})}));

  // Equal times: the live reading, with its own plan.
  probe_answer_ = live;
  // Another 900 seconds, so this view's probe picks up the live answer that was just set.
  steady_ += 900s;
  EXPECT_EQ(view(), (LimitsView{entry("codex", "pro", "ok", live.windows, {}, read_at, {})}));

  // A newer session file wins over an older live reading.
  codex_session("2026-01-02T11:00:01Z", "plus");
  // The session line is 1000 ms newer than the live reading, so it wins with its "plus" plan. The
  // clock did not move, so the kept live reading is what it is weighed against.
  EXPECT_EQ(
      view(),
      (LimitsView{entry("codex", "plus", "ok", {{"5h", 30, {}}, {"Week", 60, {}}}, {}, read_at + 1000, {})}));
}

TEST_F(LimitsViewTest, TheProbesResultIsKeptFor900SecondsWhateverItWas) {
  codex_home_only();
  // The first view probes and keeps the empty result, and the second view reuses it.
  view();
  view();
  EXPECT_EQ(probes_, 1);  // no Codex found is kept as well
  probe_answer_ = LimitsReading{{{"5h", 10, {}}}, {}, kNow};
  // Only 899.999 seconds after the first probe, the kept empty result is still used and the new
  // answer goes unseen.
  steady_ += 899s + 999ms;
  EXPECT_EQ(view()[0].status, "unavailable");
  EXPECT_EQ(probes_, 1);
  // One more millisecond reaches exactly 900 seconds, so the probe runs again.
  steady_ += 1ms;
  EXPECT_EQ(view()[0].status, "ok");
  EXPECT_EQ(probes_, 2);
  // Clearing the answer changes nothing until another 900 seconds pass, since the ok reading is
  // kept.
  probe_answer_.reset();
  EXPECT_EQ(view()[0].status, "ok");  // the kept reading
  EXPECT_EQ(probes_, 2);
}

TEST(CodexProbeCache, ACallerArrivingDuringAProbeWaitsForItsResult) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> probes = 0;
  std::promise<void> probing;
  // Thread a starts the probe and blocks inside it. The "probing" promise makes b call only after
  // a's probe has begun, and b must share a's result, dated 1, instead of probing itself.
  CodexProbeCache cache(
      [&](std::int64_t now) {
        if (probes++ == 0) probing.set_value();
        released.wait();
        return std::optional<LimitsReading>(LimitsReading{{{"5h", 1, {}}}, {}, now});
      },
      [] { return std::chrono::steady_clock::time_point{}; });
  std::optional<LimitsReading> first;
  std::thread a([&] { first = cache.reading(1); });
  probing.get_future().wait();
  std::optional<LimitsReading> second;
  std::thread b([&] { second = cache.reading(2); });
  release.set_value();
  a.join();
  b.join();
  EXPECT_EQ(probes, 1);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->as_of, 1);  // the first caller's reading
}

TEST(CodexProbeCache, AProbeThatPanicsLeavesTheCacheUsable) {
  int calls = 0;
  CodexProbeCache cache(
      [&](std::int64_t) -> std::optional<LimitsReading> {
        // The first probe throws. The exception reaches the caller, and the next call probes again
        // rather than leaving the cache stuck. That nullopt result is then kept, because the clock
        // never moves, so the third call does not probe and calls stays at 2.
        if (++calls == 1) throw std::runtime_error("probe broke");
        return std::nullopt;
      },
      [] { return std::chrono::steady_clock::time_point{}; });
  EXPECT_THROW(cache.reading(1), std::runtime_error);
  EXPECT_EQ(cache.reading(1), std::nullopt);
  EXPECT_EQ(cache.reading(1), std::nullopt);
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace vigil::app::local
