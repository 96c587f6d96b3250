// A data folder that cannot hold the store: the program ends at start with a sentence that names
// the folder and says what stands in the way, and that sentence reaches standard error also when
// the folder cannot take the log.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "app/program_fixture.hpp"
#include "app/sync/store_folder.hpp"
#include "support/private_display.hpp"

namespace vigil::app {
namespace {

using namespace std::chrono_literals;

TEST(StoreFolder, TheSentenceNamesTheFolderAndWhatStandsInTheWay) {
  const std::filesystem::path dir = "/home/robin/.config/com.harborlume.vigil";
  const struct {
    StoreFolderFacts facts;
    std::string sentence;
  } cases[] = {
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

// Another user's folder or file (what one start with sudo leaves) is named with its owner and the
// command that takes it back; a folder that does not exist yet is never the one named.
TEST(StoreFolder, AnotherUsersFolderOrFileAndAMissingFoldersParentAreNamed) {
  const std::filesystem::path dir = "/home/robin/.config/com.harborlume.vigil";
  const std::filesystem::path config = "/home/robin/.config";
  const std::string not_opened = "Vigil's local data couldn't be opened. ";
  const struct {
    StoreFolderFacts facts;
    std::string sentence;
  } cases[] = {
      {{.read_only = true, .foreign = dir, .foreign_owner = "root", .user = "robin"},
       not_opened + "The folder " + dir.string() +
           " belongs to another user (root), so Vigil can't write to it. Make it yours again with \"sudo "
           "chown "
           "-R robin " +
           dir.string() + "\" and start Vigil again."},
      {{.foreign = dir / "collector.sqlite-wal", .foreign_owner = "uid 12345", .user = "1000"},
       not_opened + "The file " + dir.string() +
           "/collector.sqlite-wal belongs to another user (uid 12345), so Vigil can't write to it. Make the "
           "folder yours again with \"sudo chown -R 1000 " +
           dir.string() + "\" and start Vigil again."},
      {{.read_only = true, .folder = config, .foreign = config, .foreign_owner = "root", .user = "robin"},
       not_opened +
           "The folder /home/robin/.config belongs to another user (root), so Vigil can't make its "
           "data folder " +
           dir.string() +
           " in it. Make it yours again with \"sudo chown robin /home/robin/.config\" and start Vigil "
           "again."},
      {{.read_only = true, .folder = config},
       not_opened + "The folder /home/robin/.config is read-only, so Vigil can't make its data folder " +
           dir.string() + " in it."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store_open_failure(dir, c.facts, "unable to open database file"), c.sentence);
  }
}

class StoreOpen : public test::ProgramTest {
 protected:
  // Runs the program to its end, through `wrapper` (a shell line given the program as "$0") when
  // one is given; answers the exit code and what it printed.
  std::pair<int, std::string> run(const std::string& wrapper = {}) {
    std::vector<std::string> argv{VIGIL_PROGRAM_PATH, "--minimized"};
    if (!wrapper.empty()) argv = {"unshare", "-m", "sh", "-c", wrapper, VIGIL_PROGRAM_PATH};
    return run_argv(argv);
  }
  // Runs `argv` to its end; answers the exit code and what it printed in this run.
  std::pair<int, std::string> run_argv(const std::vector<std::string>& argv) {
    EXPECT_EQ(::ftruncate(log_fd_, 0), 0);
    const int code = start(argv, display_.name())->wait(60s).value_or(-1);
    std::ifstream in(home_.path() / "program.log");
    std::stringstream text;
    text << in.rdbuf();
    return {code, text.str()};
  }
  // Whether this machine lets a test mount a file system of its own in a mount namespace.
  static bool can_mount() {
    return std::system("unshare -m sh -c 'mount -t tmpfs tmpfs /mnt' >/dev/null 2>&1") == 0;
  }
  vigil::test::PrivateDisplay display_;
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [code, output] = run(c.mount + " && exec \"$0\" --minimized");
    EXPECT_EQ(code, 101);
    EXPECT_NE(output.find("Failed to setup app: Vigil's local data couldn't be opened. " + c.says),
              std::string::npos)
        << output;
  }
}

// What a start with sudo leaves behind, and a configuration folder that can't be written: the
// sentence names what stands in the way and whose it is. Permission bits bind root only without
// its capabilities, so as root the program runs without them (setpriv); giving a folder to
// another user (chown to an unused id, and to "nobody" for a user with a name) needs root, so
// those cases are skipped without it.
TEST_F(StoreOpen, AnotherUsersFolderOrFileOrAConfigFolderThatCantBeWrittenIsNamed) {
  const bool root = ::geteuid() == 0;
  const passwd* nobody = ::getpwnam("nobody");
  const std::filesystem::path config = home_.path() / "config";
  const std::string dir = data_dir().string();
  const std::string me = root ? "root" : "";
  const auto give = [](const std::filesystem::path& path, uid_t uid) {
    ASSERT_EQ(::chown(path.c_str(), uid, uid), 0) << path;
    if (!std::filesystem::is_directory(path)) return;
    for (const auto& e : std::filesystem::recursive_directory_iterator(path)) {
      ASSERT_EQ(::lchown(e.path().c_str(), uid, uid), 0) << e.path();
    }
  };
  const std::string not_opened = "Failed to setup app: Vigil's local data couldn't be opened. ";
  const struct {
    const char* what;
    bool chowns;
    std::function<void()> arrange;
    std::string says;
  } cases[] = {
      {"a config folder that can't be written, and no data folder yet", false,
       [&] { std::filesystem::permissions(config, std::filesystem::perms(0555)); },
       not_opened + "The folder " + config.string() + " is read-only, so Vigil can't make its data folder " +
           dir + " in it."},
      {"a data folder of another user's", true,
       [&] {
         use_closed_service();
         give(data_dir(), 12345);
         std::filesystem::permissions(data_dir(), std::filesystem::perms(0700));
       },
       not_opened + "The folder " + dir +
           " belongs to another user (uid 12345), so Vigil can't write to it. Make it yours again with "
           "\"sudo "
           "chown -R " +
           me + " " + dir + "\" and start Vigil again."},
      {"a data folder of a user with a name", true,
       [&] {
         use_closed_service();
         ASSERT_NE(nobody, nullptr);
         give(data_dir(), nobody->pw_uid);
         std::filesystem::permissions(data_dir(), std::filesystem::perms(0755));
       },
       not_opened + "The folder " + dir + " belongs to another user (nobody)"},
      {"a store file of another user's", true,
       [&] {
         use_closed_service();
         home_.write("config/com.harborlume.vigil/collector.sqlite", "");
         give(data_dir() / "collector.sqlite", 12345);
         std::filesystem::permissions(data_dir() / "collector.sqlite", std::filesystem::perms(0600));
       },
       not_opened + "The file " + dir +
           "/collector.sqlite belongs to another user (uid 12345), so Vigil can't write to it. Make the "
           "folder yours again with \"sudo chown -R " +
           me + " " + dir + "\" and start Vigil again."},
      {"a config folder of another user's, and no data folder yet", true, [&] { give(config, 12345); },
       not_opened + "The folder " + config.string() +
           " belongs to another user (uid 12345), so Vigil can't make its data folder " + dir +
           " in it. Make it yours again with \"sudo chown " + me + " " + config.string() +
           "\" and start Vigil again."},
  };
  std::vector<std::string> argv{VIGIL_PROGRAM_PATH, "--minimized"};
  if (root) argv.insert(argv.begin(), {"setpriv", "--inh-caps=-all", "--bounding-set=-all"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.chowns && !root) GTEST_SKIP() << "giving a folder to another user needs root";
    std::filesystem::remove_all(config);
    std::filesystem::create_directories(config);
    c.arrange();
    const auto [code, output] = run_argv(argv);
    EXPECT_EQ(code, 101);
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
    std::filesystem::permissions(config, std::filesystem::perms(0755));
    give(config, ::geteuid());
  }
}

}  // namespace
}  // namespace vigil::app
