// A data folder that cannot hold the store: the program ends at start with a sentence that names
// the folder and says what stands in the way, and that sentence reaches standard error also when
// the folder cannot take the log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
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

class StoreOpen : public test::ProgramTest {
 protected:
  // Runs the program to its end, through `wrapper` (a shell line given the program as "$0") when
  // one is given; answers the exit code and what it printed.
  std::pair<int, std::string> run(const std::string& wrapper = {}) {
    std::vector<std::string> argv{VIGIL_PROGRAM_PATH, "--minimized"};
    if (!wrapper.empty()) argv = {"unshare", "-m", "sh", "-c", wrapper, VIGIL_PROGRAM_PATH};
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

}  // namespace
}  // namespace vigil::app
