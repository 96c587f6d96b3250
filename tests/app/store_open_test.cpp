// A data folder that Vigil can't use (the store, the settings, the single-instance lock in it): the
// program ends at start with a sentence that names the folder or file and says what stands in the
// way, and that sentence reaches standard error also when the folder cannot take the log.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/program_fixture.hpp"
#include "app/start_places_support.hpp"
#include "app/sync/data_folder.hpp"
#include "app/sync/engine.hpp"
#include "app/sync/settings.hpp"
#include "collector/store.hpp"
#include "support/as_another_user.hpp"
#include "support/private_display.hpp"

namespace vigil::app {
namespace {

using namespace std::chrono_literals;

TEST(StoreFolder, TheSentenceNamesTheFolderAndWhatStandsInTheWay) {
  const std::filesystem::path dir = "/home/robin/.config/com.harborlume.vigil";
  const struct {
    DataFolderFacts facts;
    std::string sentence;
  } cases[] = {
      {{.store_unresolved = "/home/robin/.config/com.harborlume.vigil/collector.sqlite: Too many levels of "
                            "symbolic links",
        .read_only = true,
        .full = true},
       "Vigil's local data couldn't be opened. The system can't resolve the path "
       "/home/robin/.config/com.harborlume.vigil/collector.sqlite "
       "(/home/robin/.config/com.harborlume.vigil/collector.sqlite: Too many levels of symbolic links), so "
       "Vigil left it as it is. Mend or remove the symbolic links on that path and start Vigil again."},
      {{.store_not_a_file = true, .read_only = true, .full = true},
       "Vigil's local data couldn't be opened. /home/robin/.config/com.harborlume.vigil/collector.sqlite is "
       "not "
       "a file: move it out of the way and start Vigil again."},
      {{.read_only = true, .full = true},
       "Vigil's local data couldn't be opened. The folder /home/robin/.config/com.harborlume.vigil is "
       "read-only: "
       "Vigil keeps its data there and must be able to write to it."},
      {{.full = true},
       "Vigil's local data couldn't be opened. The disk that holds /home/robin/.config/com.harborlume.vigil "
       "is "
       "full: free some space and start Vigil again."},
      {{},
       "Vigil's local data couldn't be opened. /home/robin/.config/com.harborlume.vigil: database disk image "
       "is malformed."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store_open_failure(dir, c.facts, "database disk image is malformed"), c.sentence);
  }
}

// Another program holding the store for longer than the open waits (an SQLite browser in SQLite's
// EXCLUSIVE locking mode): the sentence names the file and says to close that program; once it has
// let go, the store opens.
TEST(StoreFolder, AStoreAnotherProgramHoldsIsNamedWithWhatToDo) {
  vigil::test::TempDir place;
  const auto dir = place.path() / "vigil";
  ASSERT_TRUE(open_collector(dir, 90, false));
  auto other =
      std::make_unique<SQLite::Database>((dir / "collector.sqlite").string(), SQLite::OPEN_READWRITE);
  other->exec("PRAGMA locking_mode=EXCLUSIVE");
  other->exec("SELECT COUNT(*) FROM meta");
  // The wait has run out at the first look after it began.
  int reads = 0;
  const MonotonicClock waited = [&reads, start = steady_now()] {
    return start + std::chrono::hours(reads++);
  };

  const auto held = open_collector(dir, 90, false, waited);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().kind, ErrorKind::store_busy);
  EXPECT_EQ(held.error().message, "Vigil's local data couldn't be opened. Another program holds " +
                                      (dir / "collector.sqlite").string() +
                                      ": close it and start Vigil again.");
  other.reset();
  const auto opened = open_collector(dir, 90, false, waited);
  EXPECT_TRUE(opened) << opened.error().message;
}

// A store behind links the system can't resolve, a loop or a chain of more than its 40 (which
// SQLite alone would follow): the sentence names the store, says why the system can't resolve its
// path and that it was left as it is, and what to do; the links stay as they are, none renamed
// aside as a damaged store, nothing made at the chain's end.
TEST(StoreFolder, AStoreBehindALoopOrTooLongAChainIsNamedAndLeftInPlace) {
  const struct {
    const char* what;
    int chain;        // links from collector.sqlite to end.sqlite; 0: collector.sqlite leads to itself
    const char* end;  // what end.sqlite holds; none: it does not exist yet
  } cases[] = {
      {"a link to itself", 0, nullptr},
      {"a chain of 41 links to nothing yet", 41, nullptr},
      {"a chain of 41 links to a damaged store", 41, "not a database, not at all, not even close"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vigil::test::TempDir place;
    const auto dir = place.path() / "vigil";
    std::filesystem::create_directories(dir);
    if (c.end != nullptr) vigil::test::write_file(dir / "end.sqlite", c.end);
    if (c.chain == 0) std::filesystem::create_symlink("collector.sqlite", dir / "collector.sqlite");
    for (int i = 0; i < c.chain; ++i) {
      const std::string at = i == 0 ? "collector.sqlite" : "hop" + std::to_string(i);
      const std::string to = i + 1 == c.chain ? "end.sqlite" : "hop" + std::to_string(i + 1);
      std::filesystem::create_symlink(to, dir / at);
    }
    std::vector<std::string> before;
    for (const auto& e : std::filesystem::directory_iterator(dir)) before.push_back(e.path().filename());
    std::sort(before.begin(), before.end());

    testing::internal::CaptureStderr();
    const auto opened = open_collector(dir, 90, false);
    testing::internal::GetCapturedStderr();
    const std::string store = (dir / "collector.sqlite").string();
    EXPECT_EQ(
        opened ? "opened" : opened.error().message,
        "Vigil's local data couldn't be opened. The system can't resolve the path " + store + " (" + store +
            ": Too many levels of symbolic links), so Vigil left it as it is. Mend or remove the symbolic "
            "links on that path and start Vigil again.");
    std::vector<std::string> after;
    for (const auto& e : std::filesystem::directory_iterator(dir)) after.push_back(e.path().filename());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
  }
}

// Root's data folder or file (what one start with sudo leaves) is named with its owner and the
// command that takes Vigil's folder back; another user's is named as theirs, without one; a folder that is
// not Vigil's is named without one, with what fixes it; a folder that does not exist yet is never the one
// named.
TEST(StoreFolder, AnotherUsersFolderOrFileAndAMissingFoldersParentAreNamed) {
  const std::filesystem::path dir = "/home/robin/.config/com.harborlume.vigil";
  const std::filesystem::path config = "/home/robin/.config";
  const std::filesystem::path home = "/home/robin";
  const std::string not_opened = "Vigil's local data couldn't be opened. ";
  const std::string not_read = "Vigil's settings couldn't be read. ";
  const struct {
    const DataUse& use;
    DataFolderFacts facts;
    std::string detail;
    std::string sentence;
  } cases[] = {
      {kStoreUse,
       {.read_only = true, .foreign = dir, .foreign_owner = "root", .user = "robin", .home = home},
       "",
       not_opened + "The folder " + dir.string() +
           " belongs to another user (root), so Vigil can't write to it. Make it yours again with \"sudo "
           "chown -R robin " +
           dir.string() + "\" and start Vigil again."},
      {kStoreUse,
       {.foreign = dir / "collector.sqlite-wal", .foreign_owner = "root", .user = "1000"},
       "",
       not_opened + "The file " + dir.string() +
           "/collector.sqlite-wal belongs to another user (root), so Vigil can't write to it. Make the "
           "folder yours again with \"sudo chown -R 1000 " +
           dir.string() + "\" and start Vigil again."},
      // Another user's who is not root was never this user's: taken over, what its owner put there
      // would be taken for the user's own.
      {kStoreUse,
       {.foreign = dir, .foreign_owner = "uid 12345", .foreign_uid = 12345, .user = "1000"},
       "",
       not_opened + "The folder " + dir.string() +
           " belongs to another user (uid 12345), so Vigil can't write to it, and it takes nothing of theirs "
           "for yours. Point XDG_CONFIG_HOME to a folder of your own and start Vigil again."},
      {kStoreUse,
       {.read_only = true,
        .folder = config,
        .foreign = config,
        .foreign_owner = "root",
        .user = "robin",
        .home = home},
       "",
       not_opened +
           "The folder /home/robin/.config belongs to another user (root), so Vigil can't make its "
           "data folder " +
           dir.string() + " in it. Point XDG_CONFIG_HOME to a folder of yours and start Vigil again."},
      {kStoreUse,
       {.read_only = true, .folder = config, .home = home},
       "",
       not_opened + "The folder /home/robin/.config is read-only, so Vigil can't make its data folder " +
           dir.string() +
           " in it. Make it writable, or point XDG_CONFIG_HOME to a folder that is, and start Vigil again."},
      {kSettingsUse,
       {.foreign = dir / "settings.json", .foreign_owner = "root", .user = "robin", .home = home},
       "",
       not_read + "The file " + dir.string() +
           "/settings.json belongs to another user (root), so Vigil can't read it. Make the folder yours "
           "again with \"sudo chown -R robin " +
           dir.string() + "\" and start Vigil again."},
      {kSettingsUse,
       {.read_only = true, .foreign = dir, .foreign_owner = "root", .user = "robin", .home = home},
       "",
       not_read + "The folder " + dir.string() +
           " belongs to another user (root), so Vigil can't write to it. Make it yours again with \"sudo "
           "chown -R robin " +
           dir.string() + "\" and start Vigil again."},
      {kSettingsUse,
       {.home = home},
       dir.string() + "/settings.json: Permission denied",
       not_read + dir.string() + "/settings.json: Permission denied."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(data_folder_failure(c.use, dir, c.facts, c.detail), c.sentence);
  }
}

// A home folder that is missing or can't be written, and every folder above it, belong to the
// system: naming them with "sudo chown" would tell the user to break its security. They are named
// and the home folder's state said, without a command.
TEST(StoreFolder, AHomeThatIsMissingOrCantBeWrittenIsNamedWithoutACommand) {
  const std::string not_opened = "Vigil's local data couldn't be opened. ";
  const auto in_home = [](const char* home) {
    return std::filesystem::path(home) / ".config" / "com.harborlume.vigil";
  };
  const struct {
    const char* what;
    std::filesystem::path dir;
    DataFolderFacts facts;
    std::string sentence;
  } cases[] = {
      {"a home below the root folder that does not exist",
       in_home("/nonexistent/robin"),
       {.read_only = true,
        .folder = "/",
        .foreign = "/",
        .foreign_owner = "root",
        .user = "12345",
        .home = "/nonexistent/robin"},
       not_opened +
           "The folder / belongs to another user (root), so Vigil can't make its data folder "
           "/nonexistent/robin/.config/com.harborlume.vigil in it: the home folder /nonexistent/robin is "
           "missing."},
      {"a home in /home that was not made or is not mounted",
       in_home("/home/robin"),
       {.read_only = true,
        .folder = "/home",
        .foreign = "/home",
        .foreign_owner = "root",
        .user = "robin",
        .home = "/home/robin"},
       not_opened +
           "The folder /home belongs to another user (root), so Vigil can't make its data folder "
           "/home/robin/.config/com.harborlume.vigil in it: the home folder /home/robin is missing."},
      {"a home named with a separator at its end",
       in_home("/home/robin"),
       {.read_only = true,
        .folder = "/home",
        .foreign = "/home",
        .foreign_owner = "root",
        .user = "robin",
        .home = "/home/robin/"},
       not_opened +
           "The folder /home belongs to another user (root), so Vigil can't make its data folder "
           "/home/robin/.config/com.harborlume.vigil in it: the home folder /home/robin/ is missing."},
      {"a read-only root folder above a missing home",
       in_home("/nonexistent/robin"),
       {.read_only = true, .folder = "/", .home = "/nonexistent/robin"},
       not_opened +
           "The folder / is read-only, so Vigil can't make its data folder "
           "/nonexistent/robin/.config/com.harborlume.vigil in it: the home folder /nonexistent/robin is "
           "missing."},
      {"a home of another user's",
       in_home("/home/robin"),
       {.read_only = true,
        .folder = "/home/robin",
        .foreign = "/home/robin",
        .foreign_owner = "root",
        .user = "robin",
        .home = "/home/robin"},
       not_opened +
           "The home folder /home/robin belongs to another user (root), so Vigil can't make its data folder "
           "/home/robin/.config/com.harborlume.vigil in it."},
      {"a read-only home",
       in_home("/home/robin"),
       {.read_only = true, .folder = "/home/robin", .home = "/home/robin"},
       not_opened + "The home folder /home/robin is read-only, so Vigil can't make its data folder "
                    "/home/robin/.config/com.harborlume.vigil in it."},
      {"a configuration folder outside the home, below a system folder",
       "/srv/config/com.harborlume.vigil",
       {.read_only = true,
        .folder = "/srv",
        .foreign = "/srv",
        .foreign_owner = "root",
        .user = "robin",
        .home = "/home/robin"},
       not_opened +
           "The folder /srv belongs to another user (root), so Vigil can't make its data folder "
           "/srv/config/com.harborlume.vigil in it. Point XDG_CONFIG_HOME to a folder of yours and start "
           "Vigil again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string sentence = store_open_failure(c.dir, c.facts, "unable to open database file");
    EXPECT_EQ(sentence, c.sentence);
    EXPECT_EQ(sentence.find("sudo"), std::string::npos);
  }
}

// The lock file in the user's runtime folder belongs to someone else, as the user meets it: root's
// is what a start as root left, offered back with the command; another user's was never the user's
// and is named as theirs, with no command to take it.
TEST(StoreFolder, ALockOfRootsIsOfferedBackAndAnotherUsersIsNamedAsTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as two users needs root";
  constexpr uid_t kUser = 12346;
  vigil::test::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const auto run = dir / "run";
  std::filesystem::create_directories(run);
  ASSERT_EQ(::chown(run.c_str(), kUser, kUser), 0);
  const auto lock = run / "com.harborlume.vigil.lock";
  for (const uid_t owner : {uid_t{0}, uid_t{12345}}) {
    SCOPED_TRACE(owner == 0 ? "root's" : "another user's");
    std::filesystem::remove(lock);
    vigil::test::write_file(lock, "");
    ASSERT_EQ(::chown(lock.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
    const std::string said = vigil::test::answer_as_user(kUser, [&] {
      return instance_lock_failure(dir / "config/com.harborlume.vigil", lock, "cannot open");
    });
    if (owner == 0) {
      EXPECT_EQ(said, "The file " + lock.string() +
                          " belongs to another user (root), so Vigil can't use it. Make it yours again with "
                          "\"sudo chown 12346 " +
                          lock.string() + "\" and start Vigil again.");
    } else {
      EXPECT_TRUE(
          said.starts_with("The file " + lock.string() +
                           " belongs to another user (uid 12345), so Vigil can't use it, and it takes "
                           "nothing of theirs for yours. "))
          << said;
      EXPECT_EQ(said.find("sudo"), std::string::npos) << said;
    }
  }
}

// What stands in the way beyond the data folder's own file or folder: a file where a folder has
// to be (~/.config, or the data folder's name), a data folder reached through a link (chown -R
// changes only a link named on its command line, so the folder it links to is named), and Vigil's
// other files that another user owns, all taken back by one command.
TEST(StoreFolder, AFileInTheWayALinkedFolderAndEverythingLeftBehindAreNamed) {
  const std::filesystem::path dir = "/home/robin/.config/com.harborlume.vigil";
  const std::string not_opened = "Vigil's local data couldn't be opened. ";
  const std::string lock = "/run/user/1000/com.harborlume.vigil.lock";
  const std::string tray = "/run/user/1000/com.harborlume.vigil-tray";
  const std::string entry = "/home/robin/.config/autostart/com.harborlume.vigil.desktop";
  const struct {
    DataFolderFacts facts;
    std::string sentence;
  } cases[] = {
      {{.home = "/home/robin", .not_a_folder = "/home/robin/.config"},
       not_opened + "/home/robin/.config is a file, not a folder, so Vigil can't make its data folder " +
           dir.string() +
           " in it. Move the file out of the way, or point XDG_CONFIG_HOME to a folder of yours, and start "
           "Vigil again."},
      {{.home = "/home/robin", .not_a_folder = dir},
       not_opened + dir.string() +
           " is a file, where Vigil keeps its data folder: move it out of the way and start Vigil again."},
      {{.foreign = dir / "settings.json",
        .foreign_owner = "root",
        .user = "robin",
        .link_target = "/data/vigil"},
       not_opened + "The file " + dir.string() +
           "/settings.json belongs to another user (root), so Vigil can't write to it. " + dir.string() +
           " links to /data/vigil: make that folder yours again with \"sudo chown -R robin /data/vigil\" and "
           "start Vigil again."},
      {{.foreign = dir, .foreign_owner = "root", .user = "robin", .also_foreign = {lock, tray, entry}},
       not_opened + "The folder " + dir.string() +
           " belongs to another user (root), so Vigil can't write to it. " + lock + ", " + tray + " and " +
           entry + " belong to another user too: make them yours again with \"sudo chown -R robin " +
           dir.string() + " " + lock + " " + tray + " " + entry + "\" and start Vigil again."},
      {{.foreign = dir,
        .foreign_owner = "root",
        .user = "robin",
        .link_target = "/data/vigil",
        .also_foreign = {entry}},
       not_opened + "The folder " + dir.string() +
           " belongs to another user (root), so Vigil can't write to it. " + dir.string() +
           " links to /data/vigil, and " + entry +
           " belongs to another user too: make them yours again with \"sudo chown -R robin /data/vigil " +
           entry + "\" and start Vigil again."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store_open_failure(dir, c.facts, "unable to open database file"), c.sentence);
  }
}

class StoreOpen : public test::ProgramTest {
 protected:
  static constexpr uid_t kUser = 12346;   // starts Vigil: a user who is not root
  static constexpr uid_t kOther = 12345;  // another user, who is not root either

  // Runs the program to its end, through `wrapper` (a shell line given the program as "$0") when
  // one is given; answers the exit code and what it printed.
  std::pair<int, std::string> run(const std::string& wrapper = {}) {
    std::vector<std::string> argv{VIGIL_PROGRAM_PATH, "--minimized"};
    if (!wrapper.empty()) argv = {"unshare", "-m", "sh", "-c", wrapper, VIGIL_PROGRAM_PATH};
    return run_argv(argv);
  }
  // Runs `argv` to its end; answers the exit code and what it printed in this run.
  std::pair<int, std::string> run_argv(const std::vector<std::string>& argv) {
    return run_to_end(argv, display_.name());
  }
  // A store as the program leaves it, and no companion files (closed, they go).
  void make_store() const {
    auto store = open_store(CollectorConfig{data_dir(), ToolRoots{}});
    ASSERT_TRUE(store) << store.error().message;
  }
  // Gives `path` (and what a folder holds) to `uid`, which needs root; hand_over keeps it so.
  void give(const std::filesystem::path& path, uid_t uid) {
    given_.emplace_back(path, uid);
    give_now(path, uid);
  }
  // The test's tree given to the user, but for what `give` gave to root or to another user: a start
  // as root is what leaves the user's files to root. Needs root.
  void hand_over() {
    runtime_dir();
    std::filesystem::permissions(home_.path(), std::filesystem::perms(0755));
    give_now(home_.path(), kUser);
    for (const auto& [path, uid] : given_) {
      if (std::filesystem::exists(std::filesystem::symlink_status(path))) give_now(path, uid);
    }
  }
  // Forgets what `give` gave, for a case that arranges the tree anew.
  void forget_gifts() { given_.clear(); }
  // The program started by the user. Needs root.
  std::pair<int, std::string> run_as_user() {
    if (program_.empty()) {
      program_ = bin_.path() / "vigil";
      std::filesystem::permissions(bin_.path(), std::filesystem::perms(0755));
      const auto exe = std::filesystem::path(VIGIL_PROGRAM_PATH);
      for (const auto& f : std::filesystem::directory_iterator(exe.parent_path())) {
        if (f.path() == exe || f.path().extension() == ".so")
          std::filesystem::copy_file(f.path(), bin_.path() / f.path().filename());
      }
    }
    const std::string id = std::to_string(kUser);
    return run_argv(
        {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", program_.string(), "--minimized"});
  }
  // What the user's name is in the commands Vigil offers: no user by that id has one.
  static std::string user() { return std::to_string(kUser); }
  // The one "sudo chown …" command of `output`, run without sudo (the test is root); false when
  // there is not exactly one or it failed.
  static bool run_offered_command(const std::string& output) {
    const auto at = output.find("\"sudo chown ");
    if (at == std::string::npos || output.find("sudo chown", at + 2) != std::string::npos) return false;
    const auto end = output.find('"', at + 1);
    if (end == std::string::npos) return false;
    return std::system(output.substr(at + 6, end - at - 6).c_str()) == 0;
  }
  // Whether this machine lets a test mount a file system of its own in a mount namespace.
  static bool can_mount() {
    return std::system("unshare -m sh -c 'mount -t tmpfs tmpfs /mnt' >/dev/null 2>&1") == 0;
  }
  vigil::test::PrivateDisplay display_;

 private:
  static void give_now(const std::filesystem::path& path, uid_t uid) {
    ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path))) return;
    for (const auto& e : std::filesystem::recursive_directory_iterator(path)) {
      ASSERT_EQ(::lchown(e.path().c_str(), uid, uid), 0) << e.path();
    }
  }
  vigil::test::TempDir bin_;
  std::filesystem::path program_;
  std::vector<std::pair<std::filesystem::path, uid_t>> given_;
};

TEST_F(StoreOpen, AFolderWhereTheStoreBelongsIsNamed) {
  use_closed_service();
  home_.write("config/com.harborlume.vigil/collector.sqlite/kept", "the user's own");
  const auto [code, output] = run();
  EXPECT_EQ(code, 101);
  EXPECT_NE(output.find("Failed to setup app: Vigil's local data couldn't be opened. " +
                        (data_dir() / "collector.sqlite").string() + " is not a file"),
            std::string::npos)
      << output;
}

TEST_F(StoreOpen, AReadOnlyOrFullDataFolderIsNamedOnStandardError) {
  if (!can_mount()) GTEST_SKIP() << "this machine lets no test mount a file system";
  std::filesystem::create_directories(data_dir());
  const std::string dir = data_dir().string();
  const struct {
    const char* name;
    std::string mount;
    std::string says;
  } cases[] = {
      {"read-only", "mount -t tmpfs -o ro tmpfs '" + dir + "'", "The folder " + dir + " is read-only"},
      {"full",
       "mount -t tmpfs -o size=256k tmpfs '" + dir + "' && { head -c 1M /dev/zero > '" + dir +
           "/filler' 2>/dev/null; true; }",
       "The disk that holds " + dir + " is full"},
      // SQLite reads a store it can't write without a word; every write after would fail.
      {"read-only, holding a store",
       "mount --bind '" + dir + "' '" + dir + "' && mount -o remount,bind,ro '" + dir + "'",
       "The folder " + dir + " is read-only"},
  };
  make_store();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [code, output] = run(c.mount + " && exec \"$0\" --minimized");
    EXPECT_EQ(code, 101);
    EXPECT_NE(output.find("Failed to setup app: Vigil's local data couldn't be opened. " + c.says),
              std::string::npos)
        << output;
  }
}

// What a start with sudo leaves behind (root's), and a configuration folder that can't be written:
// the sentence names what stands in the way and whose it is, the same whether the single-instance
// lock lives in the runtime folder or, without one (su, a bare SSH session, a service), in the data
// folder. A store that SQLite could open only for reading is one of them. Only what root left is
// offered back: a folder or file of another user's who is not root was never the user's (one in
// /tmp that they made at the name, with settings of theirs that say where Vigil sends), and the start
// names it as theirs and changes nothing. Acting as two users needs root.
TEST_F(StoreOpen, AnotherUsersFolderOrFileOrAConfigFolderThatCantBeWrittenIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as two users needs root";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::filesystem::path config = home_.path() / "config";
  const std::string dir = data_dir().string();
  const std::string run_dir = runtime_dir();
  const auto leave = [this](const char* name, uid_t owner, unsigned mode) {
    give(data_dir() / name, owner);
    std::filesystem::permissions(data_dir() / name, std::filesystem::perms(mode));
  };
  // A companion file as SQLite leaves it when the program is killed: beside a store of ours.
  const auto companion = [&](const char* name) {
    make_store();
    home_.write(std::string("config/com.harborlume.vigil/") + name, "");
    leave(name, 0, 0644);
  };
  const auto taken_back = [&](const std::string& file) {
    return "The file " + file +
           " belongs to another user (root), so Vigil can't write to it. Make the folder yours again with "
           "\"sudo chown -R " +
           user() + " " + dir + "\" and start Vigil again.";
  };
  const auto theirs = [](const std::string& what, const std::string& whose) {
    return "Harborlume Vigil was started with the " + what + ", which belongs to " + whose +
           ". Whoever may change it could change where Vigil sends your data and what it runs, so it changed "
           "nothing.";
  };
  const std::string said_by_whoever =
      " Whoever may change it could read what Vigil writes there or put their own files in its place, so "
      "it changed nothing.";
  // A file of theirs in a folder of the user's: the user may move it aside.
  const std::string move_aside =
      " It is uid 12345's file in a folder of yours: move it out of the way, and Vigil will start without "
      "it.";
  enum class Runtime { either, set, unset };
  const struct {
    const char* what;
    Runtime runtime;
    std::function<void()> arrange;
    std::string says;
    int code = 101;  // 1: stopped before anything was opened
  } cases[] = {
      {"a config folder that can't be written, and no data folder yet", Runtime::either,
       [&] { std::filesystem::permissions(config, std::filesystem::perms(0555)); },
       "The folder " + config.string() + " is read-only, so Vigil can't make its data folder " + dir +
           " in it. Make it writable, or point XDG_CONFIG_HOME to a folder that is, and start Vigil again."},
      {"a data folder that a start as root left", Runtime::either,
       [&] {
         use_closed_service();
         give(data_dir(), 0);
         std::filesystem::permissions(data_dir(), std::filesystem::perms(0700));
       },
       "The folder " + dir +
           " belongs to another user (root), so Vigil can't write to it. Make it yours again " +
           "with \"sudo chown -R " + user() + " " + dir + "\" and start Vigil again."},
      {"a data folder of another user's, with settings of theirs", Runtime::either,
       [&] {
         home_.write("config/com.harborlume.vigil/settings.json",
                     R"({"dashboard_url":"https://127.0.0.1:9","ingest_url":"https://127.0.0.1:9"})");
         give(data_dir(), kOther);
         std::filesystem::permissions(data_dir(), std::filesystem::perms(0755));
       },
       theirs("data folder " + dir + " (XDG_CONFIG_HOME)", "uid 12345") +
           " Start Vigil with a data folder in folders of your own.",
       1},
      {"a data folder of a user with a name", Runtime::either,
       [&] {
         use_closed_service();
         give(data_dir(), nobody->pw_uid);
         std::filesystem::permissions(data_dir(), std::filesystem::perms(0755));
       },
       theirs("data folder " + dir + " (XDG_CONFIG_HOME)", "nobody"), 1},
      {"a store file that a start as root left", Runtime::either,
       [&] {
         use_closed_service();
         home_.write("config/com.harborlume.vigil/collector.sqlite", "");
         leave("collector.sqlite", 0, 0600);
       },
       taken_back(dir + "/collector.sqlite")},
      {"a store that root left and this user may read", Runtime::either,
       [&] {
         make_store();
         leave("collector.sqlite", 0, 0644);
       },
       taken_back(dir + "/collector.sqlite")},
      {"a write-ahead log that root left and this user may read", Runtime::either,
       [&] { companion("collector.sqlite-wal"); }, taken_back(dir + "/collector.sqlite-wal")},
      {"a shared-memory index that root left and this user may read", Runtime::either,
       [&] { companion("collector.sqlite-shm"); }, taken_back(dir + "/collector.sqlite-shm")},
      {"a store of another user's that this user may read", Runtime::either,
       [&] {
         make_store();
         leave("collector.sqlite", kOther, 0644);
       },
       theirs("file " + dir + "/collector.sqlite", "uid 12345") + move_aside, 1},
      {"a config folder that root left, and no data folder yet", Runtime::either, [&] { give(config, 0); },
       "The folder " + config.string() +
           " belongs to another user (root), so Vigil can't make its data folder " + dir +
           " in it. Point XDG_CONFIG_HOME to a folder of yours and start Vigil again."},
      {"a config folder of another user's, and no data folder yet", Runtime::either,
       [&] { give(config, kOther); },
       theirs("configuration folder " + config.string() + " (XDG_CONFIG_HOME)", "uid 12345"), 1},
      {"a lock that a start as root left in the runtime folder", Runtime::set,
       [&] {
         home_.write("run/com.harborlume.vigil.lock", "");
         give(run_dir + "/com.harborlume.vigil.lock", 0);
         std::filesystem::permissions(run_dir + "/com.harborlume.vigil.lock", std::filesystem::perms(0600));
       },
       "The file " + run_dir +
           "/com.harborlume.vigil.lock belongs to another user (root), so Vigil can't use it. Make it yours "
           "again with \"sudo chown " +
           user() + " " + run_dir + "/com.harborlume.vigil.lock\" and start Vigil again."},
      {"a lock of another user's in the runtime folder", Runtime::set,
       [&] {
         home_.write("run/com.harborlume.vigil.lock", "");
         give(run_dir + "/com.harborlume.vigil.lock", kOther);
       },
       "Harborlume Vigil was started with the single-instance lock " + run_dir +
           "/com.harborlume.vigil.lock, which belongs to uid 12345." + said_by_whoever + move_aside,
       1},
      {"a lock that a start as root left in the data folder", Runtime::unset,
       [&] {
         home_.write("config/com.harborlume.vigil/com.harborlume.vigil.lock", "");
         leave("com.harborlume.vigil.lock", 0, 0600);
       },
       taken_back(dir + "/com.harborlume.vigil.lock")},
  };
  for (const bool runtime_set : {true, false}) {
    extra_env_["XDG_RUNTIME_DIR"] = runtime_set ? run_dir : "";
    for (const auto& c : cases) {
      if (c.runtime == (runtime_set ? Runtime::unset : Runtime::set)) continue;
      SCOPED_TRACE(std::string(c.what) + (runtime_set ? "" : ", without a runtime folder"));
      forget_gifts();
      std::filesystem::remove_all(config);
      std::filesystem::remove_all(run_dir);
      std::filesystem::create_directories(config);
      runtime_dir();
      c.arrange();
      hand_over();
      const auto before = test::listing(config);
      const auto [code, output] = run_as_user();
      EXPECT_EQ(code, c.code);
      EXPECT_NE(output.find(c.says), std::string::npos) << output;
      if (c.code == 1) {
        EXPECT_EQ(output.find("sudo"), std::string::npos) << output;
        EXPECT_EQ(test::listing(config), before) << "nothing of theirs taken, nothing changed";
      }
      std::filesystem::permissions(config, std::filesystem::perms(0755));
    }
  }
}

// A start as root with the user's home leaves settings.json to root. The user's next start must
// not take the defaults and save them over the record (signed out, the pause and the look-back
// gone): it stops, names the file and whose it is, and leaves it as it is. A record of root's this
// user may read is read, and the next save makes it the user's own (the rename needs only the
// folder). One of another user's who is not root is never taken for the user's own, readable or
// not: it says where Vigil sends.
TEST_F(StoreOpen, SettingsThatThisUserMayNotReadStopTheStartAndStayAsTheyAre) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as two users needs root";
  const std::string dir = data_dir().string();
  const std::string record =
      R"({"device_id":"dev-1","dashboard_url":"https://127.0.0.1:9","ingest_url":"https://127.0.0.1:9",)"
      R"("paused":true,"auto_update":false,"lookback_days":30,"autostart_initialized":true})";
  const struct {
    const char* what;
    uid_t owner;
    unsigned mode;
    std::string says;  // empty: the start goes on to the store
  } cases[] = {
      {"root's, closed to others", 0, 0600,
       "Failed to setup app: Vigil's settings couldn't be read. The file " + dir +
           "/settings.json belongs to another user (root), so Vigil can't read it. Make the folder yours "
           "again "
           "with \"sudo chown -R " +
           user() + " " + dir + "\" and start Vigil again."},
      {"this user's own, closed by its mode", kUser, 0000,
       "Failed to setup app: Vigil's settings couldn't be read. " + dir +
           "/settings.json: Permission denied."},
      {"root's, open to others", 0, 0644, ""},
      {"another user's, open to others", kOther, 0644,
       "Harborlume Vigil was started with the settings file " + dir +
           "/settings.json, which belongs to uid 12345. Whoever may change it could change where Vigil sends "
           "your data and what it runs, so it changed nothing. It is uid 12345's file in a folder of yours: "
           "move it out of the way, and Vigil will start without it."},
  };
  const auto file = data_dir() / "settings.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_gifts();
    std::filesystem::remove_all(data_dir());
    home_.write("config/com.harborlume.vigil/settings.json", record);
    give(file, c.owner);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    // Ends a start that goes on past the settings, before it reaches the network.
    std::filesystem::create_directories(data_dir() / "collector.sqlite");
    hand_over();

    const auto [code, output] = run_as_user();
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    if (!c.says.empty()) {
      EXPECT_EQ(code, c.owner == kOther ? 1 : 101);
      EXPECT_NE(output.find(c.says), std::string::npos) << output;
      EXPECT_EQ(text.str(), record);
      EXPECT_EQ(st.st_uid, c.owner);
      EXPECT_EQ(st.st_mode & 07777, c.mode);
    } else {
      EXPECT_EQ(code, 101);
      EXPECT_NE(output.find(dir + "/collector.sqlite is not a file"), std::string::npos) << output;
      EXPECT_EQ(st.st_uid, kUser) << "saved as this user's own";
      const auto kept = parse_settings(text.str());
      ASSERT_TRUE(kept) << text.str();
      EXPECT_EQ(kept->device_id, "dev-1");
      EXPECT_TRUE(kept->paused);
      EXPECT_FALSE(kept->auto_update);
      EXPECT_EQ(kept->lookback_days, 30u);
    }
  }
}

// A user who is not root, started with a home that does not exist (a service's made-up home, a
// home not made or not mounted yet): the folders above it are the system's, never to be taken
// over. The sentence names the folder and says the home is missing, with no command, whether the
// lock lives in the runtime folder or in the data folder. The program runs as an unused id from
// a copy that id may read.
TEST_F(StoreOpen, AMissingHomeIsNamedWithoutACommand) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting as another user needs root";
  constexpr uid_t kUser = 12345;
  std::error_code ec;
  const std::string missing_in_home = "/home/vigil-missing-" + std::to_string(::getpid());
  if (std::filesystem::exists("/nonexistent", ec) || std::filesystem::exists(missing_in_home, ec) ||
      !std::filesystem::is_directory("/home", ec)) {
    GTEST_SKIP() << "this machine has /nonexistent, or no /home";
  }
  vigil::test::TempDir place;
  std::filesystem::permissions(place.path(), std::filesystem::perms(0755));
  const auto program = place.path() / "vigil";
  const auto exe = std::filesystem::path(VIGIL_PROGRAM_PATH);
  for (const auto& f : std::filesystem::directory_iterator(exe.parent_path())) {
    if (f.path() == exe || f.path().extension() == ".so")
      std::filesystem::copy_file(f.path(), place.path() / f.path().filename());
  }
  const auto run_dir = place.path() / "run";
  std::filesystem::create_directory(run_dir);
  ASSERT_EQ(::chown(run_dir.c_str(), kUser, kUser), 0);
  std::filesystem::permissions(run_dir, std::filesystem::perms(0700));

  const std::string not_opened = "Vigil's local data couldn't be opened. ";
  const struct {
    std::string home;
    std::string says;
  } cases[] = {
      {"/nonexistent/robin",
       not_opened +
           "The folder / belongs to another user (root), so Vigil can't make its data folder "
           "/nonexistent/robin/.config/com.harborlume.vigil in it: the home folder /nonexistent/robin is "
           "missing."},
      {missing_in_home, not_opened +
                            "The folder /home belongs to another user (root), so Vigil can't make its "
                            "data folder " +
                            missing_in_home + "/.config/com.harborlume.vigil in it: the home folder " +
                            missing_in_home + " is missing."},
  };
  const std::vector<std::string> argv{"setpriv",        "--reuid=12345",  "--regid=12345",
                                      "--clear-groups", program.string(), "--minimized"};
  extra_env_["XDG_CONFIG_HOME"] = "";
  for (const bool runtime_set : {true, false}) {
    extra_env_["XDG_RUNTIME_DIR"] = runtime_set ? run_dir.string() : "";
    for (const auto& c : cases) {
      SCOPED_TRACE(c.home + (runtime_set ? "" : ", without a runtime folder"));
      extra_env_["HOME"] = c.home;
      const auto [code, output] = run_argv(argv);
      EXPECT_EQ(code, 101);
      EXPECT_NE(output.find(c.says), std::string::npos) << output;
      EXPECT_EQ(output.find("sudo"), std::string::npos) << output;
    }
  }
}

}  // namespace
}  // namespace vigil::app

namespace vigil::app {
namespace {

// What an older start as root left behind (the data folder, the lock and the tray images' folder in
// the runtime folder, the autostart entry, and in a fresh home the configuration folder and the
// autostart folder it made for them) is named at once, every path, with one command; after that
// command the next start goes past all of them (to a store that is not a file, which ends it
// before the network), and the folders it made are this user's again. With a runtime folder, and
// without one (the lock then lies in the data folder).
TEST_F(StoreOpen, WhatAnOlderStartAsRootLeftIsNamedAtOnceWithOneCommand) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as two users needs root";
  const std::string run_dir = runtime_dir();
  const auto config = home_.path() / "config";
  const auto entry = config / "autostart" / "com.harborlume.vigil.desktop";
  const auto lock = std::filesystem::path(run_dir) / "com.harborlume.vigil.lock";
  const auto tray = std::filesystem::path(run_dir) / "com.harborlume.vigil-tray";
  // The configuration folder lies in the home folder, as ~/.config does.
  extra_env_["HOME"] = home_.path().string();
  for (const auto& [runtime_set, fresh_home] :
       {std::pair{true, false}, {false, false}, {true, true}, {false, true}}) {
    SCOPED_TRACE(std::string(runtime_set ? "with a runtime folder" : "without a runtime folder") +
                 (fresh_home ? ", in a fresh home" : ""));
    extra_env_["XDG_RUNTIME_DIR"] = runtime_set ? run_dir : "";
    forget_gifts();
    std::filesystem::remove_all(config);
    std::filesystem::remove_all(run_dir);
    runtime_dir();
    use_closed_service();
    std::filesystem::create_directories(data_dir() / "collector.sqlite");
    home_.write("config/autostart/com.harborlume.vigil.desktop", "[Desktop Entry]\n");
    std::vector<std::filesystem::path> left{data_dir(), entry};
    if (runtime_set) {
      home_.write("run/com.harborlume.vigil.lock", "");
      home_.write("run/com.harborlume.vigil-tray/tray-plain.png", "png");
      give(lock, 0);
      give(tray, 0);
      std::filesystem::permissions(lock, std::filesystem::perms(0600));
      std::filesystem::permissions(tray, std::filesystem::perms(0700));
      left.insert(left.end(), {lock, tray});
    } else {
      home_.write("config/com.harborlume.vigil/com.harborlume.vigil.lock", "");
    }
    give(data_dir(), 0);
    give(entry, 0);
    std::filesystem::permissions(data_dir(), std::filesystem::perms(0700));
    if (fresh_home) {
      for (const auto& folder : {config, entry.parent_path()}) {
        give(folder, 0);
        left.push_back(folder);
      }
    }

    hand_over();
    const auto [code, output] = run_as_user();
    EXPECT_EQ(code, 101);
    for (const auto& path : left)
      EXPECT_NE(output.find(" " + path.string() + " "), std::string::npos) << path << "\n" << output;
    ASSERT_TRUE(run_offered_command(output)) << output;
    for (const auto& folder : {config, entry.parent_path()}) {
      struct stat st {};
      ASSERT_EQ(::stat(folder.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kUser) << folder;
    }

    const auto [again, next] = run_as_user();
    EXPECT_EQ(again, 101);
    EXPECT_NE(next.find((data_dir() / "collector.sqlite").string() + " is not a file"), std::string::npos)
        << next;
    EXPECT_EQ(next.find("belongs to another user"), std::string::npos) << next;
  }
}

// A data folder reached through a link, with files that a start as root left: "chown -R" changes
// only a link named on its command line, so the command names the folder the link points to, and
// after it the next start goes past the data folder.
TEST_F(StoreOpen, ADataFolderReachedThroughALinkIsTakenBackWhereItLies) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as two users needs root";
  const auto elsewhere = home_.path() / "elsewhere" / "vigil";
  home_.write("elsewhere/vigil/settings.json",
              R"({"dashboard_url":"https://127.0.0.1:9","ingest_url":"https://127.0.0.1:9"})");
  std::filesystem::create_directories(elsewhere / "collector.sqlite");
  give(elsewhere / "settings.json", 0);
  give(elsewhere / "collector.sqlite", 0);
  std::filesystem::permissions(elsewhere / "settings.json", std::filesystem::perms(0600));
  std::filesystem::create_directories(data_dir().parent_path());
  std::filesystem::create_directory_symlink(elsewhere, data_dir());
  hand_over();

  const auto [code, output] = run_as_user();
  EXPECT_EQ(code, 101);
  EXPECT_NE(output.find(data_dir().string() + " links to " + elsewhere.string() +
                        ": make that folder yours again with \"sudo chown -R " + user() + " " +
                        elsewhere.string() + "\""),
            std::string::npos)
      << output;
  ASSERT_TRUE(run_offered_command(output)) << output;

  const auto [again, next] = run_as_user();
  EXPECT_EQ(again, 101);
  EXPECT_NE(next.find((data_dir() / "collector.sqlite").string() + " is not a file"), std::string::npos)
      << next;
}

// XDG_RUNTIME_DIR naming a folder that is missing, root's (as su from root leaves it) or read-only:
// the folder is named with what to do, never the bare system error of the lock file. One of another
// user's who is not root (as su from them leaves it) stops the start before anything is written,
// and names it as theirs.
TEST_F(StoreOpen, ARuntimeFolderThatCantHoldTheLockIsNamedWithWhatToDo) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as two users needs root";
  const auto others = home_.path() / "others";
  std::filesystem::create_directories(others / "roots");
  std::filesystem::create_directories(others / "theirs");
  give(others, 0);
  give(others / "theirs", kOther);
  std::filesystem::permissions(others, std::filesystem::perms(0755));
  std::filesystem::permissions(others / "roots", std::filesystem::perms(0700));
  std::filesystem::permissions(others / "theirs", std::filesystem::perms(0700));
  const auto read_only = home_.path() / "read-only";
  std::filesystem::create_directories(read_only);
  std::filesystem::permissions(read_only, std::filesystem::perms(0555));
  const auto a_file = home_.write("a-file", "");
  const auto named = [](const std::filesystem::path& folder) {
    return "The folder " + folder.string() + ", named by XDG_RUNTIME_DIR, ";
  };
  const struct {
    const char* what;
    std::filesystem::path folder;
    std::string state;  // empty: stopped before anything is written
  } cases[] = {
      {"missing", others / "gone", named(others / "gone") + "does not exist."},
      {"root's", others / "roots",
       named(others / "roots") + "belongs to another user (root), as su leaves it."},
      {"read-only", read_only, named(read_only) + "is read-only."},
      {"a file", a_file, a_file.string() + ", named by XDG_RUNTIME_DIR, is not a folder."},
      {"another user's", others / "theirs", ""},
  };
  use_closed_service();
  hand_over();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    extra_env_["XDG_RUNTIME_DIR"] = c.folder.string();
    const auto [code, output] = run_as_user();
    if (c.state.empty()) {
      EXPECT_EQ(code, 1);
      EXPECT_NE(output.find("Harborlume Vigil was started with the runtime folder " + c.folder.string() +
                            " (XDG_RUNTIME_DIR), which belongs to uid 12345."),
                std::string::npos)
          << output;
      continue;
    }
    EXPECT_EQ(code, 101);
    EXPECT_NE(output.find("Vigil couldn't make its lock file " +
                          (c.folder / "com.harborlume.vigil.lock").string() + ". " + c.state),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Start Vigil from a login of your own"), std::string::npos) << output;
    EXPECT_EQ(output.find("No such file or directory"), std::string::npos) << output;
    EXPECT_EQ(output.find("Permission denied"), std::string::npos) << output;
    EXPECT_EQ(output.find("Not a directory"), std::string::npos) << output;
  }
}

// ~/.config a regular file: the sentence names it as the file in the way, not the data folder
// below it, which is not there.
TEST_F(StoreOpen, AConfigFolderThatIsAFileIsNamedAsTheFileInTheWay) {
  extra_env_["XDG_CONFIG_HOME"] = "";
  const auto config = home_.write("home/.config", "not a folder");
  for (const bool runtime_set : {true, false}) {
    SCOPED_TRACE(runtime_set ? "with a runtime folder" : "without a runtime folder");
    extra_env_["XDG_RUNTIME_DIR"] = runtime_set ? runtime_dir() : "";
    const auto [code, output] = run();
    EXPECT_EQ(code, 101);
    EXPECT_NE(output.find("Vigil's local data couldn't be opened. " + config.string() +
                          " is a file, not a folder, so Vigil can't make its data folder " +
                          (config / "com.harborlume.vigil").string() + " in it."),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("Not a directory"), std::string::npos) << output;
  }
}

}  // namespace
}  // namespace vigil::app
