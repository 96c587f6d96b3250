#include "platform/temporary_copy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_replace.hpp"
#include "support/temp_dir.hpp"

namespace vigil::platform {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Only what is certainly a copy that no writer holds goes; whatever merely looks like one stays,
// and the user's file behind a link or a second name at a copy's name stays untouched.
TEST(TemporaryCopies, ASweepRemovesOnlyWhatIsCertainlyALeftCopy) {
  test::TempDir dir;
  const fs::path& d = dir.path();
  const std::string own_pid = std::to_string(::getpid());
  const std::vector<std::string> left = {
      "settings.hld-4242-0badc0de.tmp",
      // A pid of a process that lives (this one) is no writer's unless it holds the copy open.
      "prices.hld-" + own_pid + "-12345678.tmp",
      "claude-settings.backup.hld-1-abcdef01.tmp",
      ".hidden.hld-99-00000000.tmp",
  };
  for (const auto& name : left) write_file(d / name, "{\"token\": \"secret\"}");

  const std::vector<std::string> lookalikes = {
      "notes.hld-4242-0badc0d.tmp",    // seven digits
      "notes.hld-4242-0badc0dee.tmp",  // nine
      "notes.hld-4242-0BADC0DE.tmp",   // not as written
      "notes.hld-04242-0badc0de.tmp",  // no pid starts with 0
      "notes.hld--0badc0de.tmp",       // no pid
      "notes.hld-42x-0badc0de.tmp",
      "notes.hld-4242-0badc0de.tmp~",  // an editor's backup of one
      "notes.hld-4242-0badc0de.TMP",
      ".hld-4242-0badc0de.tmp",  // no name before it
      "notes.hld-4242_0badc0de.tmp",  "notes.hld-99999999999-0badc0de.tmp",
  };
  for (const auto& name : lookalikes) write_file(d / name, "the user's");

  // Things at a copy's name that are no copy of Vigil's. The link leads to a file that would pass
  // for a left copy itself (this user's, regular, one name, unlocked): only a sweep that never
  // follows a link leaves it.
  write_file(d / "mine" / "notes.txt", "the user's notes");
  write_file(d / "mine" / "draft.txt", "the user's draft");
  fs::create_symlink("mine/draft.txt", d / "link.hld-4242-0badc0de.tmp");
  fs::create_symlink("nowhere", d / "dangling.hld-4242-0badc0de.tmp");
  fs::create_hard_link(d / "mine" / "notes.txt", d / "hardlink.hld-4242-0badc0de.tmp");
  fs::create_directories(d / "folder.hld-4242-0badc0de.tmp");
  ASSERT_EQ(::mkfifo((d / "fifo.hld-4242-0badc0de.tmp").c_str(), 0600), 0);
  // Nothing below the folder is looked at.
  write_file(d / "mine" / "below.hld-4242-0badc0de.tmp", "");
  std::vector<std::string> kept = {"mine",
                                   "link.hld-4242-0badc0de.tmp",
                                   "dangling.hld-4242-0badc0de.tmp",
                                   "hardlink.hld-4242-0badc0de.tmp",
                                   "folder.hld-4242-0badc0de.tmp",
                                   "fifo.hld-4242-0badc0de.tmp"};
  // Another user's file: not this user's to judge.
  if (::geteuid() == 0) {
    write_file(d / "theirs.hld-4242-0badc0de.tmp", "");
    ASSERT_EQ(::chown((d / "theirs.hld-4242-0badc0de.tmp").c_str(), 12345, 23456), 0);
    kept.push_back("theirs.hld-4242-0badc0de.tmp");
  }
  kept.insert(kept.end(), lookalikes.begin(), lookalikes.end());
  std::sort(kept.begin(), kept.end());

  // A write's own sweep takes its file's copies alone.
  ASSERT_TRUE(replace_file(d / "settings.json", "{}"));
  EXPECT_FALSE(fs::exists(d / left[0]));
  EXPECT_TRUE(fs::exists(d / left[1]));

  remove_stale_copies(d);
  kept.push_back("settings.json");
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_in(d), kept);
  EXPECT_EQ(read_file(d / "mine" / "notes.txt"), "the user's notes");
  EXPECT_TRUE(fs::is_symlink(d / "link.hld-4242-0badc0de.tmp"));
  EXPECT_EQ(read_file(d / "link.hld-4242-0badc0de.tmp"), "the user's draft");
  EXPECT_TRUE(fs::exists(d / "mine" / "below.hld-4242-0badc0de.tmp"));
}

// A copy this process is writing is its own until the rename, whichever thread sweeps, or writes
// the same file, meanwhile.
TEST(TemporaryCopies, ACopyBeingWrittenInThisProcessIsLeftToItsWriter) {
  test::TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  write_file(file, "old");
  auto copy = TemporaryCopy::create(file, 0600);
  ASSERT_TRUE(copy) << copy.error().message;
  const std::string bytes = "being written";
  ASSERT_EQ(::write(copy->fd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));

  Status other_write;
  std::thread other([&] {
    remove_stale_copies(dir.path());
    other_write = replace_file(file, "the other thread's");
  });
  other.join();
  ASSERT_TRUE(other_write) << other_write.error().message;
  EXPECT_TRUE(fs::exists(copy->path()));

  ASSERT_EQ(copy->close(), 0);
  ASSERT_TRUE(copy->rename_over(file));
  EXPECT_EQ(read_file(file), bytes);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

}  // namespace
}  // namespace vigil::platform
