#include "app/sync/settings.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/server_address.hpp"
#include "app/shell/setup.hpp"
#include "app/sync/kept_file.hpp"
#include "base/sha256.hpp"
#include "platform/credentials.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/traced_child.hpp"
#include "support/unreplaceable.hpp"

namespace vigil::app {
namespace {

using namespace std::string_literals;
using test::read_file;

void put(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// The names in `dir`, sorted and joined by spaces: what a write left behind.
std::string only_file(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

TEST(Settings, DefaultsAreTheDocumentedOnes) {
  const Settings s = default_settings();
  EXPECT_EQ(s.device_id, std::nullopt);
  EXPECT_EQ(s.account, std::nullopt);
  EXPECT_EQ(s.dashboard_url, "https://harborlume.com");
  EXPECT_EQ(s.ingest_url, "https://ingest.harborlume.com");
  EXPECT_FALSE(s.paused);
  EXPECT_FALSE(s.consent_given);
  EXPECT_EQ(s.theme, "system");
  EXPECT_FALSE(s.autostart_initialized);
  EXPECT_EQ(s.lookback_days, 90u);
  EXPECT_EQ(s.last_sync_at, std::nullopt);
  EXPECT_TRUE(s.auto_update);
  EXPECT_EQ(s.sent_device, std::nullopt);
  EXPECT_TRUE(s.keyring_entries_to_remove.empty());
}

TEST(Settings, PresentKeysKeepTheirValuesAndMissingOnesTakeDefaults) {
  auto s = parse_settings(R"({"paused": true, "future_key": {"a": [1, 2]}, "lookback_days": 0})");
  ASSERT_TRUE(s.has_value());
  Settings expected = default_settings();
  expected.paused = true;
  expected.lookback_days = 0;
  EXPECT_EQ(*s, expected);

  EXPECT_EQ(parse_settings("{}"), default_settings());
  EXPECT_EQ(parse_settings(" \r\n\t{} \n"), default_settings());
  EXPECT_EQ(parse_settings("\xEF\xBB\xBF{\"paused\": true, \"lookback_days\": 0}"), expected)
      << "a byte-order mark at the start is read as absent";

  auto full = parse_settings(R"({"device_id": "dev-1", "account": {"email": "a@b.c", "workspace_id": "w1",
      "workspace_name": "Team", "role": "x"}, "last_sync_at": -5, "sent_device": null, "theme": "Dark"})");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->device_id, "dev-1");
  EXPECT_EQ(full->account, (Account{"a@b.c", std::nullopt, "w1", "Team"}));
  EXPECT_EQ(full->last_sync_at, -5);
  EXPECT_EQ(full->theme, "Dark") << "any theme text is kept";
}

// The devices whose keyring entries are still to go: an array of device ids after the other
// members, absent from a file an earlier version wrote; a version that doesn't know it skips it.
TEST(Settings, KeyringEntriesToRemoveAreAnArrayOfDeviceIdsAfterTheOtherMembers) {
  const Settings earlier = *parse_settings(R"({"device_id": "device-1", "sent_token_fingerprint": null})");
  EXPECT_TRUE(earlier.keyring_entries_to_remove.empty()) << "a file written before the list";

  const auto listed =
      parse_settings(R"({"device_id": "device-1", "keyring_entries_to_remove": ["device-0", "device-2"]})");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->keyring_entries_to_remove, (std::vector<std::string>{"device-0", "device-2"}));
  EXPECT_EQ(parse_settings(R"({"keyring_entries_to_remove": []})"), default_settings());

  const auto in_order = parse_settings(
      R"([null, null, "d", "i", false, false, "t", false, 1, null, true, null, null, ["device-0"]])");
  ASSERT_TRUE(in_order.has_value());
  EXPECT_EQ(in_order->keyring_entries_to_remove, std::vector<std::string>{"device-0"});

  Settings s = default_settings();
  s.keyring_entries_to_remove = {"device-0"};
  const std::string text = render_settings(s);
  EXPECT_GT(text.find("\"keyring_entries_to_remove\""), text.find("\"sent_token_fingerprint\""));
  EXPECT_EQ(parse_settings(text), s);
}

// A sign-in names its device and the token it wrote, and leaves the device listed where it was:
// other items of it may still be in the keyring, which only their removal takes off the list. The
// record's own device may be listed, as any other, once.
TEST(Settings, ASignInNamesItsTokenAndKeepsItsDeviceListed) {
  Settings s = default_settings();
  s.device_id = "device-0";
  EXPECT_TRUE(list_entry_to_remove(s, "device-1"));
  EXPECT_FALSE(list_entry_to_remove(s, "device-1"));
  EXPECT_TRUE(list_entry_to_remove(s, "device-0"));
  EXPECT_FALSE(list_entry_to_remove(s, "device-0"));
  EXPECT_EQ(s.keyring_entries_to_remove, (std::vector<std::string>{"device-1", "device-0"}));
  record_store_reset(s, std::string("token-0"));
  record_sign_in_device(s, "device-1", "token-1");
  EXPECT_EQ(s.device_id, "device-1");
  EXPECT_EQ(s.device_token_fingerprint, token_fingerprint("token-1"));
  EXPECT_EQ(s.sent_device, std::nullopt) << "its reset is due";
  EXPECT_EQ(s.keyring_entries_to_remove, (std::vector<std::string>{"device-1", "device-0"}));
}

// The token a record names for its device's sign-in: the one its sign-in wrote; for a record written
// before that was kept, the one its device's store reset was for; else none.
TEST(Settings, TheRecordNamesTheTokenItsSignInWroteOrElseItsResetsOwn) {
  const auto fp = [](const char* token) { return std::optional<std::string>(token_fingerprint(token)); };
  Settings s = default_settings();
  EXPECT_EQ(recorded_token_fingerprint(s), std::nullopt) << "no device";
  s.device_id = "device-1";
  EXPECT_EQ(recorded_token_fingerprint(s), std::nullopt) << "nothing names a token";
  record_store_reset(s, std::string("token-0"));
  EXPECT_EQ(recorded_token_fingerprint(s), fp("token-0")) << "an older version's record";
  s.sent_device = "device-0";
  EXPECT_EQ(recorded_token_fingerprint(s), std::nullopt) << "a reset for another device names nothing";
  record_sign_in_device(s, "device-1", "token-1");
  EXPECT_EQ(recorded_token_fingerprint(s), fp("token-1"));
  record_store_reset(s, std::nullopt);
  EXPECT_EQ(recorded_token_fingerprint(s), fp("token-1")) << "a reset without a token keeps the sign-in's";
  s.device_id.reset();
  EXPECT_EQ(recorded_token_fingerprint(s), std::nullopt);

  // Kept in the file, last; a file without it names none, and one of the member's wrong type is refused.
  Settings named = default_settings();
  record_sign_in_device(named, "device-1", "token-1");
  const std::string text = render_settings(named);
  EXPECT_GT(text.find("\"device_token_fingerprint\""), text.find("\"keyring_entries_to_remove\""));
  EXPECT_EQ(parse_settings(text), named);
  EXPECT_EQ(parse_settings(R"({"device_id": "device-1"})")->device_token_fingerprint, std::nullopt);
  EXPECT_EQ(parse_settings(R"({"device_token_fingerprint": 5})"), std::nullopt);
}

// A listed device that no keyring entry of Vigil's can be named (a NUL would hand the keyring
// another device's name) is dropped, as is a repeat; the rest stay in their order.
TEST(Settings, AListedDeviceTheKeyringCantReadAsItselfIsDropped) {
  const std::string too_long(platform::kMaxKeyringNameBytes + 1, 'd');
  const auto s =
      parse_settings(R"({"device_id": "device-0", "keyring_entries_to_remove": ["device-0\u0000x", )"
                     R"("device-1", "", "device-2\u001f", "device-1", ")" +
                     too_long + R"(", "device-0", "caf\u00e9"]})");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->device_id, "device-0");
  EXPECT_EQ(s->keyring_entries_to_remove, (std::vector<std::string>{"device-1", "device-0", "caf\xC3\xA9"}))
      << "the record's own device is left to the retry, which keeps its sign-in's item";

  Settings record = default_settings();
  EXPECT_FALSE(list_entry_to_remove(record, "device-0\0x"s));
  EXPECT_FALSE(list_entry_to_remove(record, too_long));
  EXPECT_TRUE(record.keyring_entries_to_remove.empty());
}

// However many devices a file lists, the record holds the newest kMaxKeyringEntriesToRemove, as a list
// that grows past the bound does; so its save stays within what a start reads, and the start after it
// finds the user's record rather than setting it aside.
TEST(Settings, TheListIsBoundedSoThatASaveIsAlwaysReadBack) {
  Settings grown = default_settings();
  for (int i = 0; i < 100; ++i) list_entry_to_remove(grown, "device-" + std::to_string(i));
  ASSERT_EQ(grown.keyring_entries_to_remove.size(), kMaxKeyringEntriesToRemove);
  EXPECT_EQ(grown.keyring_entries_to_remove.front(),
            "device-" + std::to_string(100 - kMaxKeyringEntriesToRemove));
  EXPECT_EQ(grown.keyring_entries_to_remove.back(), "device-99");

  // A file within the bound that lists 100,000 devices: their rendered lines alone are past it.
  std::string text = R"({"device_id":"device-x","account":{"email":"a@b","name":null,"workspace_id":"w",)"
                     R"("workspace_name":"W"},"keyring_entries_to_remove":[)";
  for (int i = 0; i < 100'000; ++i) text += (i == 0 ? "\"d" : ",\"d") + std::to_string(i) + "\"";
  text += "]}";
  ASSERT_LE(text.size(), kSettingsMaxBytes);
  test::TempDir dir;
  put(dir.path() / "settings.json", text);
  const auto loaded = load_settings(dir.path());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  ASSERT_EQ(loaded->keyring_entries_to_remove.size(), kMaxKeyringEntriesToRemove);
  EXPECT_EQ(loaded->keyring_entries_to_remove.back(), "d99999");
  ASSERT_TRUE(write_settings(*loaded, dir.path()));
  std::vector<std::string> logged;
  const auto again = load_settings(dir.path(), [&](std::string_view line) { logged.emplace_back(line); });
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(*again, *loaded);
  EXPECT_EQ(again->device_id, "device-x");
  EXPECT_EQ(logged, std::vector<std::string>{}) << "nothing set aside";
}

// A record whose text a start wouldn't read whole (kSettingsMaxBytes) is never written: the file
// stays as it was, with the sign-in it names.
TEST(Settings, ARecordLargerThanAStartReadsIsNotWritten) {
  test::TempDir dir;
  Settings old = default_settings();
  old.device_id = "device-0";
  ASSERT_TRUE(write_settings(old, dir.path()));
  Settings huge = old;
  huge.account = Account{"a@b", std::string(kSettingsMaxBytes, 'n'), "w", "W"};
  const Status written = write_settings(huge, dir.path());
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, ErrorKind::invalid_input);
  EXPECT_EQ(read_settings(dir.path()), old);
}

TEST(Settings, ArrayFormIsReadInRecordOrder) {
  auto s =
      parse_settings(R"(["dev", ["e@x", "Name", "w", "W"], "https://a.example", "https://b.example", true])");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->device_id, "dev");
  EXPECT_EQ(s->account, (Account{"e@x", "Name", "w", "W"}));
  EXPECT_EQ(s->ingest_url, "https://b.example");
  EXPECT_TRUE(s->paused);
  EXPECT_EQ(s->theme, "system");
}

TEST(Settings, AnyFlawDiscardsTheWholeRecord) {
  const char* bad[] = {
      "",
      "not json",
      R"({"paused": "true"})",
      R"({"paused": 1})",
      R"({"theme": null})",
      R"({"lookback_days": -1})",
      R"({"lookback_days": 4294967296})",
      R"({"lookback_days": 1.0})",
      R"({"lookback_days": 1e2})",
      R"({"last_sync_at": 9223372036854775808})",
      R"({"last_sync_at": 1.5})",
      R"({"device_id": 7})",
      // A device id the keyring would read as another device's, or can't hold at all.
      R"({"device_id": "device-0\u0000x"})",
      R"({"device_id": "device-0\n"})",
      R"({"device_id": ""})",
      R"({"paused": true, "paused": false})",
      R"({"account": {"email": "a", "workspace_name": "n"}})",
      R"({"account": {"email": "a", "email": "b", "workspace_id": "w", "workspace_name": "n"}})",
      R"({"account": ["a", null, "w"]})",
      R"({"account": "a@b"})",
      "\xEF\xBB\xBF\xEF\xBB\xBF{}",
      " \xEF\xBB\xBF{}",
      "{} {}",
      "{}x",
      "{}\f",
      R"([null, null, "d", "i", false, false, "t", false, 1, null, true, null, null, "extra"])",
      R"({"sent_token_fingerprint": 5})",
      R"({"keyring_entries_to_remove": null})",
      R"({"keyring_entries_to_remove": "device-0"})",
      R"({"keyring_entries_to_remove": ["device-0", 7]})",
      R"({"keyring_entries_to_remove": ["device-0", null]})",
      R"({"keyring_entries_to_remove": {"device-0": true}})",
      R"([null, null, "d", "i", false, false, "t", false, 1, null, true, null, null, [], null, "extra"])",
      "42",
  };
  for (const char* text : bad) EXPECT_EQ(parse_settings(text), std::nullopt) << text;
}

TEST(Settings, RenderedTextIsStableAndRoundTrips) {
  Settings s = default_settings();
  s.device_id = "dev-\"1\"";
  s.account = Account{"zoë@example.com", std::nullopt, "w1", "Équipe\tβ\x01"};
  s.last_sync_at = 1700000000000;
  s.sent_token_fingerprint = token_fingerprint("tok");
  s.keyring_entries_to_remove = {"device-0", "dev-\"2\""};
  s.device_token_fingerprint = token_fingerprint("tok-1");
  const std::string text = render_settings(s);
  EXPECT_EQ(text,
            "{\n"
            "  \"device_id\": \"dev-\\\"1\\\"\",\n"
            "  \"account\": {\n"
            "    \"email\": \"zoë@example.com\",\n"
            "    \"name\": null,\n"
            "    \"workspace_id\": \"w1\",\n"
            "    \"workspace_name\": \"Équipe\\tβ\\u0001\"\n"
            "  },\n"
            "  \"dashboard_url\": \"https://harborlume.com\",\n"
            "  \"ingest_url\": \"https://ingest.harborlume.com\",\n"
            "  \"paused\": false,\n"
            "  \"consent_given\": false,\n"
            "  \"theme\": \"system\",\n"
            "  \"autostart_initialized\": false,\n"
            "  \"lookback_days\": 90,\n"
            "  \"last_sync_at\": 1700000000000,\n"
            "  \"auto_update\": true,\n"
            "  \"sent_device\": null,\n"
            "  \"sent_token_fingerprint\": \"" +
                token_fingerprint("tok") +
                "\",\n"
                "  \"keyring_entries_to_remove\": [\n"
                "    \"device-0\",\n"
                "    \"dev-\\\"2\\\"\"\n"
                "  ],\n"
                "  \"device_token_fingerprint\": \"" +
                token_fingerprint("tok-1") +
                "\"\n"
                "}");
  EXPECT_EQ(parse_settings(text), s);
  // Only its name, never the token, and one that can't be turned back into it.
  EXPECT_EQ(token_fingerprint("tok").size(), 64u);
  EXPECT_EQ(text.find("\"tok\""), std::string::npos);
  EXPECT_NE(token_fingerprint("tok"), sha256_hex("tok"));
}

TEST(Settings, ReadGivesDefaultsForMissingOrUnreadableFiles) {
  test::TempDir dir;
  EXPECT_EQ(read_settings(dir.path()), default_settings());
  std::filesystem::create_directory(dir.path() / "settings.json");
  EXPECT_EQ(read_settings(dir.path()), default_settings()) << "a folder of that name";
  std::filesystem::remove(dir.path() / "settings.json");
  put(dir.path() / "settings.json", R"({"device_id": "d", "paused": "yes"})");
  EXPECT_EQ(read_settings(dir.path()), default_settings());
}

TEST(Settings, WriteReplacesTheFileWholeAndLeavesNoTemporaryFile) {
  test::TempDir root;
  const auto dir = root.path() / "a" / "b";  // created on the way
  Settings s = default_settings();
  s.theme = "dark";
  write_settings(s, dir);
  EXPECT_EQ(read_settings(dir), s);
  EXPECT_EQ(only_file(dir), "settings.json");
  s.paused = true;
  write_settings(s, dir);
  EXPECT_EQ(read_file(dir / "settings.json"), render_settings(s));
}

// Writes past `bytes` fail as on a full disk (EFBIG rather than ENOSPC, the same to the writer),
// for as long as it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{bytes, before_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit before_{};
  void (*previous_)(int) = nullptr;
};

TEST(Settings, FailedWritesKeepThePreviousFile) {
  test::TempDir dir;
  Settings old = default_settings();
  old.theme = "light";
  write_settings(old, dir.path());
  Settings next = old;
  next.theme = "dark";

  // The temporary file cannot be created: settings.json stays as it was.
  {
    const test::Unreplaceable held(dir.path() / "settings.json");
    EXPECT_FALSE(write_settings(next, dir.path()));
  }
  EXPECT_EQ(read_settings(dir.path()), old);

  // The disk is full: the write gives up part way, and its temporary file goes with it.
  {
    const FileSizeLimit full(16);
    write_settings(next, dir.path());
  }
  EXPECT_EQ(read_settings(dir.path()), old);
  EXPECT_EQ(only_file(dir.path()), "settings.json");

  // The rename fails: the old file stays, and no temporary file is left.
  std::filesystem::remove(dir.path() / "settings.json");
  std::filesystem::create_directories(dir.path() / "settings.json" / "occupied");
  write_settings(next, dir.path());
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "settings.json"));
  EXPECT_EQ(only_file(dir.path()), "settings.json");
}

TEST(Settings, StoreSavesWhatItHolds) {
  test::TempDir dir;
  SettingsStore store(dir.path(), default_settings());
  store.update([](Settings& s) { s.auto_update = false; });
  store.save();
  EXPECT_FALSE(read_settings(dir.path()).auto_update);
  EXPECT_FALSE(store.snapshot().auto_update);
}

// The start's loading of an unusable settings.json in `dir`: the lines it logged, or its error.
std::vector<std::string> load_logging(const std::filesystem::path& dir) {
  std::vector<std::string> lines;
  auto loaded = load_settings(dir, [&](std::string_view line) { lines.emplace_back(line); });
  if (!loaded) lines.push_back("error: " + loaded.error().message);
  return lines;
}

// The two ways an unusable settings.json is kept: its bytes copied (malformed), the file moved
// (too large to read), and the line each logs.
struct Unusable {
  const char* name;
  std::string text;
  std::string line(std::string_view kept) const {
    const std::string how = text.size() > kSettingsMaxBytes
                                ? "holds " + std::to_string(text.size()) +
                                      " bytes, more than Vigil's settings ever do: it is kept as "
                                : "could not be used: its text is kept in ";
    return "settings.json " + how + std::string(kept) + " and the defaults replace it";
  }
};
Unusable malformed(int run) {
  return {"malformed", "{\"run\": " + std::to_string(run) + ","};
}
Unusable too_large(int run) {
  Unusable u{"too large", malformed(run).text};
  u.text.resize(kSettingsMaxBytes + 1, ' ');
  return u;
}

// Unusable files in a row, copied and moved in turn: each one is kept under a name of its own that
// the log line names; past the bound the first ones stay and the last name holds the newest.
TEST(Settings, EachUnusableFileIsKeptUnderANameOfItsOwnUpToTheBound) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  const auto of_run = [](int run) { return run % 2 == 0 ? malformed(run) : too_large(run); };
  for (int run = 0; run < kKeptFiles + 2; ++run) {
    SCOPED_TRACE(run);
    put(dir / "settings.json", of_run(run).text);
    const std::string kept = kept_name(kSettingsKeptFile, std::min(run, kKeptFiles - 1));
    EXPECT_EQ(load_logging(dir.path()), std::vector<std::string>{of_run(run).line(kept)});
  }
  for (int index = 0; index < kKeptFiles; ++index) {
    const int run = index + 1 == kKeptFiles ? kKeptFiles + 1 : index;
    EXPECT_EQ(read_file(dir / kept_name(kSettingsKeptFile, index)), of_run(run).text) << index;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), kKeptFiles);
}

// A link at a kept name, to a user's file or to nowhere, is passed over on both ways of keeping:
// what it leads to keeps its bytes and its mode (or stays missing), the link stays as it was, and
// the copy is a new file of the user's alone at the next name.
TEST(Settings, AKeptFileNeverGoesThroughALinkAtAKeptName) {
  namespace fs = std::filesystem;
  const auto user_mode =
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  for (const Unusable& unusable : {malformed(0), too_large(0)}) {
    for (const bool dangling : {false, true}) {
      SCOPED_TRACE(std::string(unusable.name) + (dangling ? ", a dangling link" : ", a link to a file"));
      test::TempDir dir;
      const auto users = dir / "home" / "notes.txt";
      if (!dangling) {
        test::write_file(users, "the user's own notes\n");
        fs::permissions(users, user_mode);
      }
      fs::create_symlink(users, dir / "settings.json.bad");
      put(dir / "settings.json", unusable.text);

      EXPECT_EQ(load_logging(dir.path()), std::vector<std::string>{unusable.line("settings.json.bad.1")});
      ASSERT_TRUE(fs::is_symlink(dir / "settings.json.bad"));
      EXPECT_EQ(fs::read_symlink(dir / "settings.json.bad"), users);
      if (dangling) {
        EXPECT_FALSE(fs::exists(users));
      } else {
        EXPECT_EQ(read_file(users), "the user's own notes\n");
        EXPECT_EQ(fs::status(users).permissions() & fs::perms::all, user_mode);
      }
      const auto kept = fs::symlink_status(dir / "settings.json.bad.1");
      EXPECT_EQ(kept.type(), fs::file_type::regular);
      EXPECT_EQ(kept.permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_EQ(read_file(dir / "settings.json.bad.1"), unusable.text);
    }
  }
}

// What the system answers for want of something of its own (descriptors, memory) or of another
// program's (a lease), or for a signal, says nothing of settings.json: an interrupted call is made
// again and the record is used; otherwise the start stops with a sentence and the file stays as it
// is, with nothing beside it; so does a network file system's passing fault, or any error that says
// nothing of the file. Only what says something of the file, the disk failing to read it here, sets
// it aside.
TEST(Settings, APassingFailureToReadTheFileNeverSetsItAside) {
  using Call = test::SyscallFault::Call;
  Settings record = default_settings();
  record.device_id = "dev-1";
  record.account = Account{"a@b.c", std::nullopt, "w", "W"};
  record.consent_given = true;
  record.sent_device = "dev-1";
  // What the start says of a file left as it is for a passing `reason`: for want of room, or on a
  // way to the file that may come back.
  const auto told_left = [](const char* reason, const char* advice) {
    return [reason, advice](const std::filesystem::path& file) {
      return "error: Vigil's settings couldn't be read. The system couldn't read " + file.string() +
             " just now (" + reason + "), and it is left as it is: start Vigil again" + advice + ".";
    };
  };
  const auto left_as_it_is = [&](const char* reason) {
    return told_left(reason, ", after closing some programs if this happens again");
  };
  const auto left_until_reachable = [&](const char* reason) {
    return told_left(reason,
                     ", and if this happens again, check that the disk or network share it is on can be "
                     "reached");
  };
  struct Case {
    const char* name;
    Call call;
    int error;
    int times;
    std::function<std::string(const std::filesystem::path& file)> told;
    bool kept_aside = false;
  };
  const auto the_record = [](const std::filesystem::path&) { return std::string("the record"); };
  const Case cases[] = {
      {"opens interrupted by a signal", Call::open, EINTR, 2, the_record},
      {"an fstat interrupted by a signal", Call::stat, EINTR, 1, the_record},
      {"a read interrupted by a signal", Call::read, EINTR, 1, the_record},
      {"this process out of descriptors", Call::open, EMFILE, 1, left_as_it_is("Too many open files")},
      {"the system out of descriptors", Call::open, ENFILE, 1,
       left_as_it_is("Too many open files in system")},
      {"no memory for the open", Call::open, ENOMEM, 1, left_as_it_is("Cannot allocate memory")},
      {"a lease another program holds", Call::open, EAGAIN, 1,
       left_as_it_is("Resource temporarily unavailable")},
      {"no memory for the fstat", Call::stat, ENOMEM, 1, left_as_it_is("Cannot allocate memory")},
      {"no memory for the read", Call::read, ENOMEM, 1, left_as_it_is("Cannot allocate memory")},
      {"a network file system's stale handle at the open", Call::open, ESTALE, 1,
       left_until_reachable("Stale file handle")},
      {"a stale handle at the fstat", Call::stat, ESTALE, 1, left_until_reachable("Stale file handle")},
      {"a server that doesn't answer the read", Call::read, ETIMEDOUT, 1,
       left_until_reachable("Connection timed out")},
      {"a server that went away before the open", Call::open, ENOTCONN, 1,
       left_until_reachable("Transport endpoint is not connected")},
      {"a remote error no one names", Call::read, EREMOTEIO, 1, left_until_reachable("Remote I/O error")},
      {"a disk that fails to read it", Call::read, EIO, 1,
       [](const auto&) {
         return std::string(
             "settings.json could not be read (Input/output error): it is kept as settings.json.bad and the "
             "defaults replace it\nthe defaults");
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto file = dir / "settings.json";
    ASSERT_TRUE(write_settings(record, dir.path()));
    const std::string text = read_file(file);
    const auto faulted = test::answer_with_fault({c.call, file, c.error, c.times}, [&] {
      std::string told;
      auto loaded =
          load_settings(dir.path(), [&](std::string_view line) { told += std::string(line) + "\n"; });
      if (!loaded) return told + "error: " + loaded.error().message;
      return told + (*loaded == record               ? "the record"
                     : *loaded == default_settings() ? "the defaults"
                                                     : "another");
    });
    if (!faulted) GTEST_SKIP() << "this machine does not let a process make its child's system calls fail";
    EXPECT_EQ(faulted->injected, c.times);
    EXPECT_EQ(faulted->answer, c.told(file));
    EXPECT_EQ(only_file(dir.path()), c.kept_aside ? "settings.json.bad" : "settings.json");
    EXPECT_EQ(read_file(c.kept_aside ? dir / "settings.json.bad" : file), text);
  }
}

// Once every kept name is taken, the newest unusable file takes the last one in a single rename,
// over what is there, on both ways of keeping: a copy kept before stays there until the new one has
// the name, and where that rename fails it stays for good, beside settings.json as it was, and the
// sentence names the kept name that failed. A link there is replaced itself, and what it leads to
// is left alone.
TEST(Settings, TheLastKeptNameKeepsItsFileUntilTheNewOneTakesIt) {
  namespace fs = std::filesystem;
  const std::string last = kept_name(kSettingsKeptFile, kKeptFiles - 1);
  const auto take_every_kept_name = [](const fs::path& dir) {
    for (int index = 0; index < kKeptFiles; ++index)
      test::write_file(dir / kept_name(kSettingsKeptFile, index), "kept before " + std::to_string(index));
  };
  const auto every_name = [] {
    std::vector<std::string> names{"settings.json"};
    for (int index = 0; index < kKeptFiles; ++index) names.push_back(kept_name(kSettingsKeptFile, index));
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
  }();
  for (const Unusable& unusable : {malformed(0), too_large(0)}) {
    SCOPED_TRACE(unusable.name);
    const std::string what =
        unusable.text.size() > kSettingsMaxBytes
            ? "holds " + std::to_string(unusable.text.size()) + " bytes, more than Vigil's settings ever do"
            : "is not a record Vigil can use";
    {
      SCOPED_TRACE("the disk fails the rename to the last name");
      test::TempDir dir;
      take_every_kept_name(dir.path());
      put(dir / "settings.json", unusable.text);
      const auto faulted =
          test::answer_with_fault({test::SyscallFault::Call::rename, dir / last, EIO, 1}, [&] {
            const auto told = load_logging(dir.path());
            return told.empty() ? std::string("nothing told") : told.back();
          });
      if (!faulted) GTEST_SKIP() << "this machine does not let a process make its child's system calls fail";
      EXPECT_EQ(faulted->injected, 1);
      EXPECT_EQ(faulted->answer, "error: Vigil's settings couldn't be read. " +
                                     (dir / "settings.json").string() + " " + what +
                                     ", and it couldn't be kept beside it (" + (dir / last).string() +
                                     ": Input/output error): move it out of the way and start Vigil again.");
      EXPECT_EQ(read_file(dir / last), "kept before " + std::to_string(kKeptFiles - 1));
      EXPECT_EQ(read_file(dir / "settings.json"), unusable.text);
      EXPECT_EQ(only_file(dir.path()), every_name);
    }
    {
      SCOPED_TRACE("a link at the last name");
      test::TempDir dir;
      take_every_kept_name(dir.path());
      fs::remove(dir / last);
      const auto users = dir.write("notes.txt", "the user's own notes\n");
      fs::create_symlink(users, dir / last);
      put(dir / "settings.json", unusable.text);
      EXPECT_EQ(load_logging(dir.path()), std::vector<std::string>{unusable.line(last)});
      EXPECT_EQ(fs::symlink_status(dir / last).type(), fs::file_type::regular);
      EXPECT_EQ(read_file(dir / last), unusable.text);
      EXPECT_EQ(read_file(users), "the user's own notes\n");
    }
  }
}

// A file gone before it is moved (another program took it away) is what the failure names, rather
// than the kept name it was to get, and nothing takes that name.
TEST(Settings, AFileGoneBeforeItIsKeptIsWhatTheFailureNames) {
  test::TempDir dir;
  const auto kept = keep_by_moving(dir.path(), "settings.json", kSettingsKeptFile);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().kind, ErrorKind::io);
  EXPECT_EQ(kept.error().message, (dir / "settings.json").string() + ": No such file or directory");
  EXPECT_EQ(only_file(dir.path()), "");
}

TEST(ServerAddress, OnlyPlainHttpsAddressesPass) {
  struct Case {
    std::string text, error;  // empty error: accepted
  };
  const Case cases[] = {
      {"https://harborlume.com", ""},
      {"  https://example.com:8443/base  ", ""},
      {"HTTPS://Example.com", ""},
      {"http://example.com", "Only https:// addresses are allowed."},
      {"ftp://example.com", "The address must start with https://"},
      {"wss://example.com", "The address must start with https://"},
      {"https://user:pw@example.com", "The address must not contain credentials, a query or a fragment."},
      {"https://user@example.com", "The address must not contain credentials, a query or a fragment."},
      {"https://example.com/?a=1", "The address must not contain credentials, a query or a fragment."},
      {"https://example.com/?", "The address must not contain credentials, a query or a fragment."},
      {"https://example.com/#x", "The address must not contain credentials, a query or a fragment."},
      {"example.com", "That is not a valid URL."},
      {"", "That is not a valid URL."},
      {"https://", "That is not a valid URL."},
      {"https://exa mple.com", "That is not a valid URL."},
  };
  for (const auto& c : cases) {
    auto r = check_server_address(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.text << ": " << (r ? "" : r.error().message);
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().message, c.error) << c.text;
    }
  }
}

TEST(SetupRepairs, ARefusedAddressPutsBothBackToTheBuiltInOnes) {
  int enabled = 0;
  auto enable = [&] { ++enabled; };
  Settings s = default_settings();
  s.dashboard_url = "https://dash.example";
  s.ingest_url = "https://ingest.example/?debug";
  repair_settings(s, enable);
  EXPECT_EQ(s.dashboard_url, "https://harborlume.com");
  EXPECT_EQ(s.ingest_url, "https://ingest.harborlume.com");

  s.dashboard_url = "http://dash.example";
  s.ingest_url = "https://ingest.example";
  repair_settings(s, enable);
  EXPECT_EQ(s.ingest_url, "https://ingest.harborlume.com");

  s.dashboard_url = " https://dash.example ";
  s.ingest_url = "https://ingest.example";
  repair_settings(s, enable);
  EXPECT_EQ(s.dashboard_url, " https://dash.example ") << "an accepted address is kept as stored";
  EXPECT_EQ(enabled, 1) << "start at login is registered once, even across repairs";
  EXPECT_TRUE(s.autostart_initialized);
}

TEST(SetupRepairs, AStoredAccountImpliesConsent) {
  Settings s = default_settings();
  s.autostart_initialized = true;
  repair_settings(s, [] { FAIL() << "already initialised"; });
  EXPECT_FALSE(s.consent_given);
  s.account = Account{"a@b.c", "A", "w", "W"};
  repair_settings(s, [] {});
  EXPECT_TRUE(s.consent_given);
}

TEST(SetupRepairs, MinimizedMustBeAnExactArgument) {
  EXPECT_TRUE(has_minimized_flag({"vigil", "--minimized"}));
  EXPECT_TRUE(has_minimized_flag({"vigil", "x", "--minimized", "y"}));
  EXPECT_FALSE(has_minimized_flag({"vigil", "--Minimized"}));
  EXPECT_FALSE(has_minimized_flag({"vigil", "--minimized=1"}));
  EXPECT_FALSE(has_minimized_flag({"vigil"}));
}

}  // namespace
}  // namespace vigil::app
