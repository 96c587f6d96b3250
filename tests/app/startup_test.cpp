// The engine's start with a temporary data directory and keyring: what the settings, the store
// and the engine hold afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>

#include <asio/io_context.hpp>

#include "app/context/app_config.hpp"
#include "app/engine_harness.hpp"
#include "app/shell/setup.hpp"
#include "app/sync/kept_file.hpp"
#include "app/sync/status_snapshot.hpp"
#include "collector/store.hpp"
#include "platform/credentials.hpp"
#include "support/temp_dir.hpp"

namespace vigil::app {
namespace {

class StartupTest : public ::testing::Test {
 protected:
  StartupTest() : credentials_(std::make_shared<platform::MemoryCredentialStore>()) {}

  // Every engine started, and its collector thread, stays until the test ends.
  Result<StartedEngine> start() {
    auto started =
        start_engine(StartupEnvironment{dir_.path(), nullptr, credentials_, [this] { ++autostart_enabled_; },
                                        AppHandle{[](Engine&) {}, [] { return false; }, [] {},
                                                  [this](std::string_view line) { log_.emplace_back(line); }},
                                        io_});
    if (started) {
      engines_.push_back(started->engine);
      collector_threads_.push_back(std::move(started->collector_thread));
    }
    return started;
  }
  void write(const std::string& text) { dir_.write("settings.json", text); }
  // Marks the store as if a device had uploaded: a recorded batch and a sent session.
  void mark_sent() {
    SQLite::Database db((dir_.path() / "collector.sqlite").string(), SQLite::OPEN_READWRITE);
    db.exec("INSERT INTO batches(batch_id, kind, items) VALUES('b1', 'usage', '[]')");
    db.exec(
        "INSERT INTO meta(k, v) VALUES('installed_at', '2020-01-01T00:00:00.000Z') "
        "ON CONFLICT(k) DO UPDATE SET v = excluded.v");
  }
  std::int64_t batches() {
    SQLite::Database db((dir_.path() / "collector.sqlite").string());
    return db.execAndGet("SELECT count(*) FROM batches").getInt64();
  }

  vigil::test::TempDir dir_;
  asio::io_context io_;
  std::shared_ptr<platform::MemoryCredentialStore> credentials_;
  int autostart_enabled_ = 0;
  std::vector<std::string> log_;  // the lines the start logged
  std::vector<std::shared_ptr<Engine>> engines_;
  std::vector<std::unique_ptr<CollectorThread>> collector_threads_;
};

TEST_F(StartupTest, FirstRunWritesTheDefaultsRegistersStartAtLoginOnceAndHasNoToken) {
  auto started = start();
  ASSERT_TRUE(started) << started.error().message;
  Settings expected = default_settings();
  expected.autostart_initialized = true;
  EXPECT_EQ(read_settings(dir_.path()), expected);
  EXPECT_EQ(autostart_enabled_, 1);
  EXPECT_EQ(test::token_of(*started->engine), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "collector.sqlite"));
  const auto mode = std::filesystem::status(dir_.path() / "collector.sqlite").permissions();
  EXPECT_EQ(mode & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  auto again = start();
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(autostart_enabled_, 1) << "registered at the first start only";
}

TEST_F(StartupTest, AMalformedFileOrARefusedAddressGivesTheBuiltInValues) {
  const struct {
    const char* name;
    const char* text;
    const char* dashboard;
    const char* ingest;
  } cases[] = {
      {"not JSON", "{\"device_id\": \"dev-1\",", "https://harborlume.com", "https://ingest.harborlume.com"},
      {"account without email",
       R"({"device_id":"dev-1","account":{"workspace_id":"w","workspace_name":"W"},"autostart_initialized":true})",
       "https://harborlume.com", "https://ingest.harborlume.com"},
      {"http dashboard",
       R"({"dashboard_url":"http://dash.example","ingest_url":"https://ingest.example","autostart_initialized":true})",
       "https://harborlume.com", "https://ingest.harborlume.com"},
      {"ingest with a query",
       R"({"dashboard_url":"https://dash.example","ingest_url":"https://i.example/?x=1","autostart_initialized":true})",
       "https://harborlume.com", "https://ingest.harborlume.com"},
      {"both fine",
       R"({"dashboard_url":"https://dash.example","ingest_url":"https://i.example","autostart_initialized":true})",
       "https://dash.example", "https://i.example"},
  };
  for (const auto& c : cases) {
    write(c.text);
    auto started = start();
    ASSERT_TRUE(started) << c.name;
    const Settings saved = read_settings(dir_.path());
    EXPECT_EQ(saved.dashboard_url, c.dashboard) << c.name;
    EXPECT_EQ(saved.ingest_url, c.ingest) << c.name;
    EXPECT_EQ(saved.device_id, std::nullopt) << c.name;
  }
}

// A settings.json the start can't use still gives the defaults, saved over it, but its bytes are
// kept first beside it: a copy of each, the user's alone, under a name of its own that one line of
// the log names; a later one never replaces an earlier one. A byte-order mark before the record is
// no flaw.
TEST_F(StartupTest, AnUnusableSettingsFileIsKeptBesideItBeforeTheDefaultsReplaceIt) {
  namespace fs = std::filesystem;
  const auto file = dir_.path() / "settings.json";
  const auto kept = dir_.path() / "settings.json.bad";
  const std::string record =
      R"({"device_id":"dev-1","sent_device":"dev-1","paused":true,"lookback_days":30,"autostart_initialized":true})";
  write("\xEF\xBB\xBF" + record);
  ASSERT_TRUE(start());
  Settings expected = *parse_settings(record);
  EXPECT_EQ(read_settings(dir_.path()), expected);
  EXPECT_FALSE(fs::exists(fs::symlink_status(kept)));
  EXPECT_TRUE(log_.empty());

  const auto settings_files = [&] {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
      n += entry.path().filename().string().starts_with("settings.json") ? 1 : 0;
    return n;
  };
  const auto expect_defaults_saved = [&] {
    Settings defaults = default_settings();
    defaults.autostart_initialized = true;
    EXPECT_EQ(read_settings(dir_.path()), defaults);
  };
  const std::string malformed[] = {"\xEF\xBB\xBF" + record + ",", R"({"paused": tru)"};
  const std::string copies[] = {"settings.json.bad", "settings.json.bad.1"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(malformed[i]);
    write(malformed[i]);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    log_.clear();
    ASSERT_TRUE(start());
    for (int earlier = 0; earlier <= i; ++earlier) {
      const auto copy = dir_.path() / copies[earlier];
      EXPECT_EQ(vigil::test::read_file(copy), malformed[earlier]);
      EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(settings_files(), 2 + i) << "one copy of each";
    expect_defaults_saved();
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0], "settings.json could not be used: its text is kept in " + copies[i] +
                           " and the defaults replace it");
  }

  // The disk fails to read it (EIO, as reading /proc/self/mem at its start does): the file itself
  // is moved aside.
  fs::remove(file);
  fs::create_symlink("/proc/self/mem", file);
  log_.clear();
  ASSERT_TRUE(start());
  EXPECT_EQ(fs::read_symlink(dir_.path() / "settings.json.bad.2"), "/proc/self/mem");
  EXPECT_EQ(vigil::test::read_file(kept), malformed[0]);
  EXPECT_EQ(settings_files(), 4);
  expect_defaults_saved();
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0],
            "settings.json could not be read (Input/output error): it is kept as settings.json.bad.2 "
            "and the defaults replace it");
}

// A settings.json too large to be a record is kept aside unread (a sparse gigabyte costs no
// memory and no copy); a named pipe or socket in its place is named, never waited on; and when a
// file that can't be used can't be kept either (every kept name taken, and a folder at the last),
// the start stops with a sentence and the file stays as it was: the defaults never replace the only
// copy of the device, the account and the consent.
TEST_F(StartupTest, ASettingsFileThatCantBeReadOrKeptStopsTheStartWithoutReplacingIt) {
  namespace fs = std::filesystem;
  const auto file = dir_.path() / "settings.json";
  const auto kept = dir_.path() / "settings.json.bad";
  const auto last_kept = dir_.path() / kept_name(kSettingsKeptFile, kKeptFiles - 1);
  const std::string lead = "Vigil's settings couldn't be read. " + file.string();
  const auto take_every_kept_name = [&] {
    for (int index = 0; index + 1 < kKeptFiles; ++index)
      vigil::test::write_file(dir_.path() / kept_name(kSettingsKeptFile, index), "kept before");
    fs::create_directories(last_kept / "occupied");
  };

  {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
    ::close(fd);
  }
  ASSERT_TRUE(start());
  EXPECT_EQ(fs::file_size(kept), std::uintmax_t{1} << 30);
  EXPECT_EQ(read_settings(dir_.path()).autostart_initialized, true) << "the defaults, saved";
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0],
            "settings.json holds 1073741824 bytes, more than Vigil's settings ever do: it is kept as "
            "settings.json.bad and the defaults replace it");
  fs::remove(kept);

  const std::string malformed = R"({"device_id": "dev-1", "account": )";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string sentence;
  };
  const Case cases[] = {
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       lead + " is a named pipe, where Vigil keeps its settings: move it out of the way and start Vigil "
              "again."},
      {"a malformed file with every kept name taken",
       [&] {
         write(malformed);
         take_every_kept_name();
       },
       lead + " is not a record Vigil can use, and it couldn't be kept beside it (" + last_kept.string() +
           ": Is a directory): move it out of the way and start Vigil again."},
      {"a file the disk fails to read with every kept name taken",
       [&] {
         fs::create_symlink("/proc/self/mem", file);
         take_every_kept_name();
       },
       lead + " could not be read (Input/output error), and it couldn't be kept beside it (" +
           last_kept.string() + ": Is a directory): move it out of the way and start Vigil again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int index = 0; index < kKeptFiles; ++index)
      fs::remove_all(dir_.path() / kept_name(kSettingsKeptFile, index));
    fs::remove(file);
    c.make();
    const auto before = fs::symlink_status(file).type();
    auto started = start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, ErrorKind::io);
    EXPECT_EQ(started.error().message, c.sentence);
    EXPECT_EQ(fs::symlink_status(file).type(), before);
    if (before == fs::file_type::regular) {
      EXPECT_EQ(vigil::test::read_file(file), malformed);
    }
  }
}

// The store is reset at a start whenever the keyring's token is not the one its last reset was
// recorded for, however the two came apart; once, as the reset is recorded for that token. Without
// a token nothing is sent, and only a device the record doesn't name resets it. The token is the
// keyring's item that holds the one the record's sign-in wrote (or, in an older version's record,
// the one its reset was for); one that holds another token is no sign-in, and goes.
TEST_F(StartupTest, TheStoreIsResetOnceForAnyTokenItWasNotResetForAndTheTokenComesFromTheKeyring) {
  const std::string tok1 = token_fingerprint("tok-1");
  const std::string tok2 = token_fingerprint("tok-2");
  const struct {
    const char* name;
    const char* keyring;  // dev-2's entry
    const char* sent_device;
    const std::string* sent_token;
    const std::string* named;  // the token the record's sign-in wrote
    const char* token;         // the start's
    bool reset;
  } cases[] = {
      {"a new device", "tok-2", "dev-1", &tok1, &tok2, "tok-2", true},
      {"the same device with another token", "tok-2", "dev-2", &tok1, &tok2, "tok-2", true},
      {"a record that names no token", "tok-2", "dev-2", nullptr, nullptr, "tok-2", true},
      {"the token the store was reset for", "tok-2", "dev-2", &tok2, &tok2, "tok-2", false},
      {"an older record, the token the store was reset for", "tok-2", "dev-2", &tok2, nullptr, "tok-2",
       false},
      {"an older record, another token than the reset's", "tok-2", "dev-2", &tok1, nullptr, nullptr, false},
      {"another token than the sign-in's", "tok-2", "dev-1", &tok1, &tok1, nullptr, true},
      {"no token, the device recorded", nullptr, "dev-2", &tok1, &tok1, nullptr, false},
      {"no token, a new device", nullptr, "dev-1", &tok1, &tok1, nullptr, true},
  };
  ASSERT_TRUE(start());  // creates the store
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)credentials_->remove(std::string(context::kIdentifier), "dev-2");
    if (c.keyring) {
      ASSERT_TRUE(credentials_->write(std::string(context::kIdentifier), "dev-2", c.keyring));
    }
    Settings record = default_settings();
    record.device_id = "dev-2";
    record.account = Account{"a@b.c", std::nullopt, "w", "W"};
    record.autostart_initialized = true;
    record.last_sync_at = 1'700'000'000'000;
    record.sent_device = c.sent_device;
    if (c.sent_token) record.sent_token_fingerprint = *c.sent_token;
    if (c.named) record.device_token_fingerprint = *c.named;
    ASSERT_TRUE(write_settings(record, dir_.path()));
    mark_sent();

    auto started = start();
    ASSERT_TRUE(started) << started.error().message;
    const Settings saved = read_settings(dir_.path());
    EXPECT_EQ(batches(), c.reset ? 0 : 1);
    EXPECT_EQ(test::token_of(*started->engine), c.token ? std::optional<std::string>(c.token) : std::nullopt);
    EXPECT_EQ(credentials_->peek(std::string(context::kIdentifier), "dev-2"),
              c.token ? std::optional<std::string>(c.token) : std::nullopt);
    if (c.reset) {
      EXPECT_EQ(saved.sent_device, "dev-2");
      EXPECT_EQ(saved.sent_token_fingerprint,
                c.token ? std::optional(token_fingerprint(c.token)) : std::nullopt);
      EXPECT_EQ(saved.last_sync_at, std::nullopt);
      started->engine->status.with([](const SyncStatus& s) { EXPECT_EQ(s.last_sync_at, std::nullopt); });
    } else {
      EXPECT_EQ(saved.sent_token_fingerprint, record.sent_token_fingerprint);
      EXPECT_EQ(saved.last_sync_at, record.last_sync_at);
    }
    EXPECT_TRUE(saved.consent_given) << "a stored account implies consent";
    if (c.token) {
      EXPECT_FALSE(store_not_reset_for(*started->engine, *current_session(*started->engine)));
    }

    // The same start again: no reset.
    if (c.reset) mark_sent();
    ASSERT_TRUE(start());
    EXPECT_EQ(batches(), 1);
    SQLite::Database db((dir_.path() / "collector.sqlite").string(), SQLite::OPEN_READWRITE);
    db.exec("DELETE FROM batches");
  }
}

// The start reads the token of the device the record names, and may have the keyring ask the user
// once to unlock it: the run's one prompt, which the entries still to go then share. Without a token
// it is signed out; the window says why when the keyring didn't answer (a locked one is never taken
// for a missing entry), and a start that reads the token later signs in.
TEST_F(StartupTest, TheStartReadsTheTokenAskingOnceToUnlockTheKeyringAndSaysWhyItCouldnt) {
  const std::string service(context::kIdentifier);
  const struct {
    const char* name;
    bool entry, unreachable, locked, unlocks_when_asked;
    std::optional<std::string> token;
    std::optional<std::string> says;
  } cases[] = {
      {"no entry", false, false, false, false, std::nullopt, std::nullopt},
      {"the entry", true, false, false, false, "tok", std::nullopt},
      {"the keyring out of reach", true, true, false, false, std::nullopt,
       "Vigil couldn't read your sign-in from the system keyring (no system keyring is available). Start the "
       "keyring if it isn't running, then quit Vigil and start it again; or sign in again."},
      {"locked, the prompt dismissed", true, false, true, false, std::nullopt,
       "Vigil couldn't read your sign-in: the system keyring is locked. Quit Vigil and start it again, and "
       "unlock the keyring when it asks; or sign in again."},
      {"locked, unlocked when asked", true, false, true, true, "tok", std::nullopt},
      {"locked, no entry", false, false, true, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    credentials_ = std::make_shared<platform::MemoryCredentialStore>();
    if (c.entry) {
      ASSERT_TRUE(credentials_->write(service, "dev-1", "tok"));
    }
    for (const char* device : {"dev-8", "dev-9"}) {
      ASSERT_TRUE(credentials_->write(service, device, "over"));
    }
    credentials_->set_unreachable(c.unreachable);
    credentials_->set_locked(c.locked, c.unlocks_when_asked);
    write(R"({"device_id":"dev-1","sent_device":"dev-1","autostart_initialized":true,)"
          R"("keyring_entries_to_remove":["dev-8","dev-9"]})");
    auto started = start();
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(test::token_of(*started->engine), c.token);
    EXPECT_EQ(credentials_->prompts(), c.locked ? 1 : 0)
        << "one prompt at most, and only where one is needed";
    const StatusSnapshot snap = build_status_snapshot(*started->engine);
    EXPECT_EQ(snap.phase, c.token ? "needs_consent" : "logged_out");
    if (c.says) {
      EXPECT_EQ(snap.error, c.says);
    } else if (!c.token && (c.unreachable || (c.locked && !c.unlocks_when_asked))) {
      EXPECT_TRUE(snap.error && snap.error->starts_with("The system keyring still holds"))
          << snap.error.value_or("");
    } else {
      EXPECT_EQ(snap.error, std::nullopt);
    }
    EXPECT_EQ(read_settings(dir_.path()).device_id, "dev-1") << "the record keeps its sign-in";
  }
}

TEST_F(StartupTest, AStoreThatCannotBeOpenedEndsTheStart) {
  dir_.write("collector.sqlite/blocked", "a folder where the store should be");
  auto started = start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, ErrorKind::store);
  EXPECT_EQ(started.error().message, "Vigil's local data couldn't be opened. " +
                                         (dir_.path() / "collector.sqlite").string() +
                                         " is not a file: move it out of the way and start Vigil again.");
}

}  // namespace
}  // namespace vigil::app
