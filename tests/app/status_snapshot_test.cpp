// The UI state: which phase and status line the engine's state gives, the idle text, and the
// exact JSON text the window receives.
#include "app/sync/status_snapshot.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>

#include "app/sync/engine.hpp"
#include "engine_harness.hpp"

namespace vigil::app {
namespace {

using test::EngineHarness;

constexpr std::uint64_t kNow = 1'760'000'000'000;
const SysTime kNowTime = from_unix_ms(static_cast<std::int64_t>(kNow));

ToolSyncState tool(std::string name, std::uint64_t done, std::uint64_t total) {
  ToolSyncState t;
  t.tool = std::move(name);
  t.backfill_done = done;
  t.backfill_total = total;
  t.files = total;
  return t;
}

struct PhaseCase {
  const char* name;
  bool token, consent, paused;
  std::optional<std::string> error;
  bool attention, uploading;
  std::vector<ToolSyncState> tools;
  std::optional<std::uint64_t> last_sync, next_retry;
  const char* phase;
  const char* line;
};

std::vector<PhaseCase> phase_cases() {
  // clang-format off
  return {
      // name, token, consent, paused, error, attention, uploading, tools, last sync, next retry, phase, line
      {"signed out", false, true, true, "x", true, true, {}, {}, {}, "logged_out", "Not signed in"},
      {"no consent", true, false, true, "x", true, true, {}, {}, {}, "needs_consent", "Waiting for your OK to upload"},
      {"no consent, no error", true, false, false, {}, false, false, {}, {}, {}, "needs_consent",
       "Waiting for your OK to upload"},
      {"paused wins over an error", true, true, true, "Can't reach Harborlume.", false, false, {}, {}, {}, "paused",
       "Syncing paused"},
      {"importing", true, true, false, {}, false, true, {tool("a", 1000, 2000), tool("b", 500, 10000)}, {}, {},
       "syncing", "Importing history 1,500/12,000"},
      {"uploading", true, true, false, {}, false, true, {tool("a", 7, 7)}, {}, {}, "syncing", "Syncing"},
      {"idle, never synced", true, true, false, {}, false, false, {tool("a", 0, 0)}, {}, {}, "idle", "Not synced yet"},
      {"idle", true, true, false, {}, false, false, {}, kNow - 90'000, {}, "idle", "Synced 1 min ago"},
      {"an error hides an import", true, true, false, "Harborlume refused the request (400 bad).", true, true,
       {tool("a", 1, 2)}, {}, {}, "attention", "Needs attention"},
      {"offline, retry in 61 s", true, true, false, "x", false, false, {}, {}, kNow + 61'000, "offline",
       "Offline, retrying in 2 min"},
      {"offline, retry in 60 s", true, true, false, "x", false, false, {}, {}, kNow + 60'000, "offline",
       "Offline, retrying in 1 min"},
      {"offline, retry past", true, true, false, "x", false, false, {}, {}, kNow - 1, "offline",
       "Offline, retrying in 1 min"},
      {"offline, no retry", true, true, false, "x", false, false, {}, {}, {}, "offline", "Offline, retrying in 1 min"},
  };
  // clang-format on
}

// An engine in the case's state.
std::unique_ptr<EngineHarness> engine_in(const PhaseCase& c) {
  Settings s = default_settings();
  s.consent_given = c.consent;
  s.paused = c.paused;
  s.account = Account{"a@b.c", "A", "w", "W"};
  auto h = std::make_unique<EngineHarness>(s, c.token ? std::optional<std::string>("tok") : std::nullopt);
  h->engine->status.with([&](SyncStatus& st) {
    st.error = c.error;
    st.needs_attention = c.attention;
    st.uploading = c.uploading;
    st.tools = c.tools;
    st.last_sync_at = c.last_sync;
    st.next_retry_at = c.next_retry;
  });
  return h;
}

// The phases whose screens show the error as a notice of Vigil's own rather than as the sync's.
bool own_notices(const std::string& phase) {
  return phase == "logged_out" || phase == "paused" || phase == "idle" || phase == "syncing";
}

// The status's error is the sync's: shown where the screen reads it so (offline, attention, and
// needs_consent, where it is the service out of reach). Paused, the one held is the last sync's from
// before the pause, and the screen's notice there is for Vigil's own.
TEST(StatusSnapshot, PhaseAndStatusLineFollowTheFirstRuleThatApplies) {
  for (const auto& c : phase_cases()) {
    auto h = engine_in(c);
    const StatusSnapshot snap = build_status_snapshot(*h->engine, kNowTime);
    EXPECT_EQ(snap.phase, c.phase) << c.name;
    EXPECT_EQ(snap.status_line, c.line) << c.name;
    EXPECT_EQ(snap.account.has_value(), c.token) << c.name << ": no account is shown while signed out";
    EXPECT_EQ(snap.error, own_notices(c.phase) ? std::nullopt : c.error) << c.name;
  }
}

// While the keyring keeps an entry it refused to remove, the error says so where the screen shows it
// as a notice of its own; where it is read as the current sign-in's sync error (offline, attention) or
// as the service being out of reach (needs_consent), the status's error stays. An unrecorded
// sign-out's notice comes first. A locked keyring's notice says to unlock it.
TEST(StatusSnapshot, AKeptKeyringEntryIsTheErrorWhereTheScreenShowsItAsANotice) {
  const Error unreachable{ErrorKind::io, "no system keyring is available (no answer)"};
  const std::string kept = kept_entry_text(unreachable);
  EXPECT_EQ(
      kept,
      "The system keyring still holds a sign-in that Vigil no longer uses (no system keyring is available "
      "(no answer)), and other programs you run can read it. Start the keyring if it isn't running: Vigil "
      "tries to remove it again when it next saves its settings (after a sync, or when you change a "
      "setting), when it quits and when it starts.");
  EXPECT_EQ(
      kept_entry_text(Error{ErrorKind::locked, "the system keyring is locked"}),
      "The system keyring still holds a sign-in that Vigil no longer uses, and other programs you run can "
      "read it once the keyring is unlocked. The keyring is locked, so Vigil couldn't remove it. Unlock the "
      "keyring: Vigil tries again when it next saves its settings (after a sync, or when you change a "
      "setting) and when it quits. When Vigil starts, the keyring asks you to unlock it.");
  for (const auto& c : phase_cases()) {
    auto h = engine_in(c);
    h->engine->settings.entry_removal("device-9", std::unexpected(unreachable));
    const StatusSnapshot snap = build_status_snapshot(*h->engine, kNowTime);
    EXPECT_EQ(snap.phase, c.phase) << c.name;
    EXPECT_EQ(snap.error, own_notices(c.phase) ? std::optional(kept) : c.error) << c.name;

    // Gone from the keyring, the entry's notice goes.
    h->engine->settings.entry_removal("device-9", Status{});
    EXPECT_EQ(build_status_snapshot(*h->engine, kNowTime).error,
              own_notices(c.phase) ? std::nullopt : c.error)
        << c.name;
  }

  Settings signed_in = default_settings();
  signed_in.device_id = "device-0";
  EngineHarness h(signed_in, std::string("tok"));
  ASSERT_TRUE(h.engine->settings.take_device());
  h.engine->settings.entry_removal("device-0", fail(ErrorKind::locked, "the system keyring is locked"));
  const auto error = build_status_snapshot(*h.engine, kNowTime).error;
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->starts_with("You're signed out, but Vigil couldn't save that")) << *error;
}

// Signed out because the start couldn't read the token of the device the record names: the window
// says why (the keyring locked, or its reason) rather than showing a plain sign-out, until the record
// names no device; a kept entry's notice waits behind it.
TEST(StatusSnapshot, ASignInTheStartCouldntReadIsSaidWhileTheRecordNamesItsDevice) {
  const struct {
    Error why;
    const char* says;
  } cases[] = {
      {{ErrorKind::locked, "the system keyring is locked"},
       "Vigil couldn't read your sign-in: the system keyring is locked. Quit Vigil and start it again, and "
       "unlock the keyring when it asks; or sign in again."},
      {{ErrorKind::io, "no system keyring is available (no answer)"},
       "Vigil couldn't read your sign-in from the system keyring (no system keyring is available (no "
       "answer)). "
       "Start the keyring if it isn't running, then quit Vigil and start it again; or sign in again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    EXPECT_EQ(unread_sign_in_text(c.why), c.says);
    Settings s = default_settings();
    s.device_id = "device-0";
    s.account = Account{"a@b.c", "A", "w", "W"};
    test::EngineHarness h(s);
    h.engine = std::make_shared<Engine>(EngineParts{h.dir.path(), h.engine->app, h.engine->collector,
                                                    h.engine->loop, h.credentials, s, std::nullopt,
                                                    EngineHarness::test_client(), c.why});
    h.engine->settings.entry_removal("device-9", fail(ErrorKind::locked, "the system keyring is locked"));
    StatusSnapshot snap = build_status_snapshot(*h.engine, kNowTime);
    EXPECT_EQ(snap.phase, "logged_out");
    EXPECT_EQ(snap.error, c.says);

    ASSERT_TRUE(h.engine->settings.take_device());
    h.engine->settings.entry_removal("device-0", Status{});
    snap = build_status_snapshot(*h.engine, kNowTime);
    ASSERT_TRUE(snap.error.has_value());
    EXPECT_TRUE(snap.error->starts_with("The system keyring still holds a sign-in")) << *snap.error;
  }
}

TEST(StatusSnapshot, IdleTextBoundaries) {
  const struct {
    std::uint64_t age;
    const char* text;
  } cases[] = {
      {0, "Synced just now"},
      {59'999, "Synced just now"},
      {60'000, "Synced 1 min ago"},
      {3'599'999, "Synced 59 min ago"},
      {3'600'000, "Synced 1 h ago"},
      {86'399'999, "Synced 23 h ago"},
      {86'400'000, "Synced 1 days ago"},
      {172'800'000, "Synced 2 days ago"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(idle_status_line(kNow - c.age, "Not synced yet", kNow), c.text) << c.age;
  EXPECT_EQ(idle_status_line(kNow + 5'000, "Not synced yet", kNow), "Synced just now") << "a clock set back";
  EXPECT_EQ(idle_status_line(std::nullopt, "Not synced yet", kNow), "Not synced yet");
  EXPECT_EQ(format_count(0), "0");
  EXPECT_EQ(format_count(999), "999");
  EXPECT_EQ(format_count(1000), "1,000");
  EXPECT_EQ(format_count(1234567), "1,234,567");
}

TEST(StatusSnapshot, SignedOutJsonHasAll23KeysInOrder) {
  EngineHarness h;
  EXPECT_EQ(serialize_status_snapshot(build_status_snapshot(*h.engine, kNowTime)),
            R"({"phase":"logged_out","status_line":"Not signed in","account":null,"content_capture":null,)"
            R"("last_sync_at":null,"next_retry_at":null,"error":null,"backfill_done":0,"backfill_total":0,)"
            R"("tools":[],"theme":"system","paused":false,"autostart":false,)"
            R"("dashboard_url":"https://harborlume.com","ingest_url":"https://ingest.harborlume.com",)"
            R"("dev":false,"demo":false,"version":"0.4.3","os":"linux","initial_screen":null,)"
            R"("auto_update":true,"update":null,"update_progress":null})");
}

TEST(StatusSnapshot, JsonCarriesValuesAsHeldWithTheirEscapes) {
  Settings s = default_settings();
  s.consent_given = true;
  s.theme = "dark";
  s.account = Account{"a@b.c", std::nullopt, "w1", "Caf\xC3\xA9 \"team\""};
  EngineHarness h(s, "tok");
  h.autostart = true;
  ASSERT_TRUE(h.session()->hold_policy(Json::parse(R"({"z":1,"a":[true,null],"enabled":true})")));
  h.engine->status.with([](SyncStatus& st) {
    st.last_sync_at = kNow - 1000;
    st.tools = {tool("codex", 3, 3)};
    st.tools[0].detected = true;
    st.tools[0].sessions_today = 2;
    st.tools[0].last_scan_at = "not shown";
    st.update = UpdateInfo{"0.5.0", " \n\t "};
    st.update_progress = 42;
  });
  const Json j = Json::parse(serialize_status_snapshot(build_status_snapshot(*h.engine, kNowTime)));
  EXPECT_EQ(j.size(), 23u);
  EXPECT_EQ(j["account"].dump(),
            R"({"email":"a@b.c","name":null,"workspace_id":"w1","workspace_name":"Café \"team\""})");
  EXPECT_EQ(j["content_capture"].dump(), R"({"z":1,"a":[true,null],"enabled":true})")
      << "members in received order";
  EXPECT_EQ(j["tools"].dump(),
            R"([{"tool":"codex","detected":true,"sessions_today":2,"tokens_today":0,"sessions_7d":0,)"
            R"("tokens_7d":0,"backfill_done":3,"backfill_total":3,"errors":0}])");
  EXPECT_EQ(j["update"].dump(), R"({"version":"0.5.0","notes":null})") << "blank notes are no notes";
  EXPECT_EQ(j["update_progress"], 42);
  EXPECT_EQ(j["autostart"], true);
  EXPECT_EQ(j["status_line"], "Synced just now");

  StatusSnapshot snap;
  snap.status_line = "a\"b\\c\nd\x01\x7f\xC3\xA9";
  const std::string text = serialize_status_snapshot(snap);
  EXPECT_NE(text.find(R"("status_line":"a\"b\\c\nd\u0001)"
                      "\x7f\xC3\xA9\""),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace vigil::app
