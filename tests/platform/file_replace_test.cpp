#include "platform/file_replace.hpp"

#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace vigil::platform {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::vector<fs::path> entries(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

class UmaskFor {
 public:
  explicit UmaskFor(mode_t mask) : before_(::umask(mask)) {}
  ~UmaskFor() { ::umask(before_); }
  UmaskFor(const UmaskFor&) = delete;
  UmaskFor& operator=(const UmaskFor&) = delete;

 private:
  mode_t before_;
};

// The bits the file ends with: Vigil's own files are private whatever stood there or the umask
// says; the user's file keeps its own, or takes another file's; a new user's file gets the usual.
TEST(ReplaceFile, TheFileEndsWithTheBitsAskedForAndNothingBeside) {
  const UmaskFor usual(022);
  struct Case {
    const char* name;
    std::optional<mode_t> before;  // none: no file there yet
    std::optional<fs::perms> mode;
    std::optional<mode_t> model;  // mode_of's bits
    mode_t after;
  };
  const Case cases[] = {
      {"a new file of Vigil's", std::nullopt, kPrivateFileMode, std::nullopt, 0600},
      {"Vigil's file that someone widened", 0666, kPrivateFileMode, std::nullopt, 0600},
      {"the user's file keeps its bits", 0640, std::nullopt, std::nullopt, 0640},
      {"the user's private file stays private", 0600, std::nullopt, std::nullopt, 0600},
      {"a copy takes its original's bits", 0644, std::nullopt, 0600, 0600},
      {"a new file of the user's", std::nullopt, std::nullopt, std::nullopt, 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path file = dir.path() / "sub" / "settings.json";
    const fs::path model = dir.path() / "model.json";
    if (c.before) {
      write_file(file, "old");
      ::chmod(file.c_str(), *c.before);
    }
    if (c.model) {
      write_file(model, "{}");
      ::chmod(model.c_str(), *c.model);
    }
    ASSERT_TRUE(replace_file(file, "new", {.mode = c.mode, .mode_of = c.model ? &model : nullptr}));
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(mode_of(file), c.after);
    EXPECT_EQ(entries(file.parent_path()), std::vector<fs::path>{"settings.json"});
  }
}

// A link at the file's name stays one, however it points; a link planted where a writer once put
// its temporary file ("<name>.tmp") is never followed.
TEST(ReplaceFile, LinksAtTheNameAreWrittenThroughAndNoneElseIsFollowed) {
  test::TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  const fs::path other = dir.path() / "dotfiles" / "settings.json";

  write_file(other, "old");
  fs::create_symlink("dotfiles/settings.json", file);
  ASSERT_TRUE(replace_file(file, "through a relative link"));
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(read_file(other), "through a relative link");

  fs::remove(other);
  ASSERT_TRUE(replace_file(file, "through a dangling link"));
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(read_file(other), "through a dangling link");
  fs::remove(file);

  const fs::path victim = dir.path() / "notes.txt";
  write_file(victim, "the user's notes");
  fs::create_symlink(victim, dir.path() / "settings.json.tmp");
  ASSERT_TRUE(replace_file(file, "mine"));
  EXPECT_EQ(read_file(victim), "the user's notes");
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(read_file(file), "mine");
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST(ReplaceFile, AFailureLeavesTheFileAsItWasAndNoTemporaryFile) {
  test::TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  write_file(file, "old");
  // The rename fails: a folder holds the name the link leads to.
  fs::create_directories(dir.path() / "taken" / "occupied");
  fs::create_symlink("taken", dir.path() / "linked.json");
  const auto failed = replace_file(dir.path() / "linked.json", "new");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("taken"), std::string::npos) << failed.error().message;
  // No room beside the target for a temporary name.
  const fs::path long_name = dir.path() / (std::string(250, 'x') + ".json");
  write_file(long_name, "old");
  EXPECT_FALSE(replace_file(long_name, "new"));
  EXPECT_EQ(read_file(long_name), "old");
  EXPECT_EQ(entries(dir.path()),
            (std::vector<fs::path>{"linked.json", "settings.json", "taken", long_name.filename()}));
}

// Runs replace_file in a child stopped at every system call, and looks at the folder each time:
// the widest bits any file but the target showed there. The only way to see the instants between
// the calls, which is where another user's inotify watch reads a file.
std::optional<mode_t> widest_bits_seen(const fs::path& file, const ReplaceOptions& options) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(77);
    ::raise(SIGSTOP);
    ::_exit(replace_file(file, std::string(64 * 1024, 's'), options) ? 0 : 1);
  }
  mode_t widest = 0;
  int status = 0;
  for (;;) {
    if (::waitpid(child, &status, 0) != child) return std::nullopt;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    for (const auto& e : fs::directory_iterator(file.parent_path())) {
      if (e.path() == file) continue;
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) == 0) widest |= st.st_mode & 07777;
    }
    ::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return widest;
}

TEST(ReplaceFile, AtNoInstantAreTheNewBytesWiderThanTheFileTheyReplace) {
  const UmaskFor usual(022);
  for (const mode_t before : {0600u, 0640u}) {
    SCOPED_TRACE(before);
    test::TempDir dir;
    const fs::path file = dir.path() / "settings.json";
    write_file(file, "{\"env\": {\"TOKEN\": \"secret\"}}");
    ::chmod(file.c_str(), before);
    const auto seen = widest_bits_seen(file, {.mode = std::nullopt});
    if (!seen) GTEST_SKIP() << "this machine does not let a process trace its child";
    EXPECT_NE(*seen, 0u) << "the temporary file was never seen";
    EXPECT_EQ(*seen & ~before, 0u) << std::oct << *seen;
    EXPECT_EQ(mode_of(file), before);
  }
}

}  // namespace
}  // namespace vigil::platform
