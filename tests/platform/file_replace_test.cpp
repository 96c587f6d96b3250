#include "platform/file_replace.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/temporary_copy.hpp"
#include "support/as_another_user.hpp"
#include "support/temp_dir.hpp"
#include "support/traced_child.hpp"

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

// Every path below `root` with its owner, mode and a regular file's bytes: what a write changed.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    out.push_back(e.path().string() + " " + std::to_string(st.st_uid) + " " + std::to_string(st.st_mode) +
                  " " + (S_ISREG(st.st_mode) ? read_file(e.path()) : std::string()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A writer's settings.json is a link to a name in another folder that someone else may have put a
// link at, leading to the writer's notes: a shared folder (as /tmp), a folder of the link's maker's
// (one at a /tmp name taken after a reboot), or any other. A link is followed only when it is the
// writer's own or root's, wherever it lies; otherwise nothing is written anywhere and the sentence
// names the link and its folder. For root and for a user alike.
TEST(ReplaceFile, OnlyTheWritersOwnLinksAndRootsAreFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of other users' need root to make";
  constexpr uid_t kUser = 12345;
  constexpr uid_t kOther = 23456;
  constexpr uid_t kWriter = static_cast<uid_t>(-1);  // stands for whoever writes
  struct Case {
    const char* what;
    mode_t folder_mode;
    uid_t folder_owner;
    uid_t link_owner;
    bool folder_link;       // the link is a folder's, met among the folders of the path
    const char* folder_is;  // how the sentence names the link's folder; none: the link is followed
  };
  const Case cases[] = {
      {"another user's link in a sticky folder anyone may write", 01777, 0, kOther, false,
       "a sticky folder anyone may write to"},
      {"another user's folder link there, among the path's folders", 01777, 0, kOther, true,
       "a sticky folder anyone may write to"},
      {"the writer's own link there", 01777, 0, kWriter, false, nullptr},
      {"root's link there", 01777, 0, 0, false, nullptr},
      {"the folder owner's link there", 01777, kOther, kOther, false, "a sticky folder anyone may write to"},
      {"another user's link in a folder of theirs", 0755, kOther, kOther, false, "a folder of theirs"},
      {"another user's folder link in a folder of theirs", 0777, kOther, kOther, true, "a folder of theirs"},
      {"another user's link in root's folder others may not write", 01755, 0, kOther, false,
       "a folder of root's"},
      {"another user's link in the writer's own folder", 0755, kWriter, kOther, false, "a folder of yours"},
  };
  for (const uid_t writer : {uid_t{0}, kUser}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (writer == 0 ? ", as root" : ", as a user"));
      test::TempDir dir;
      ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
      const fs::path own = dir.path() / "own";
      const fs::path shared = dir.path() / "shared";
      const fs::path settings = own / "settings.json";
      write_file(own / "notes.json", "the writer's notes");
      fs::create_directories(shared);
      const fs::path planted = shared / (c.folder_link ? "folder" : "x.json");
      fs::create_symlink(
          c.folder_link ? fs::path("../shared/folder/notes.json") : fs::path("../shared/x.json"), settings);
      fs::create_symlink(c.folder_link ? own : own / "notes.json", planted);
      for (const auto& path : {own, own / "notes.json", settings})
        ASSERT_EQ(::lchown(path.c_str(), writer, writer), 0);
      const uid_t link_owner = c.link_owner == kWriter ? writer : c.link_owner;
      const uid_t folder_owner = c.folder_owner == kWriter ? writer : c.folder_owner;
      ASSERT_EQ(::lchown(planted.c_str(), link_owner, link_owner), 0);
      ASSERT_EQ(::chown(shared.c_str(), folder_owner, folder_owner), 0);
      ASSERT_EQ(::chmod(shared.c_str(), c.folder_mode), 0);
      const auto before = tree(dir.path());

      const auto write = [&]() -> std::string {
        const auto done = replace_file(settings, "Vigil's", {.mode = std::nullopt});
        return done ? "written" : done.error().message;
      };
      const std::string answer = writer == 0 ? write() : test::answer_as_user(writer, write);
      if (c.folder_is == nullptr) {
        EXPECT_EQ(answer, "written");
        EXPECT_EQ(read_file(own / "notes.json"), "Vigil's");
        continue;
      }
      // Root's own folder is "a folder of yours" to root.
      const std::string folder_is = writer == 0 && std::string_view(c.folder_is) == "a folder of root's"
                                        ? "a folder of yours"
                                        : c.folder_is;
      EXPECT_TRUE(answer.starts_with("Vigil wrote nothing through " + planted.string() +
                                     ": it is a symbolic link that uid 23456 made in " + shared.string() +
                                     ", " + folder_is +
                                     ", so it could lead wherever that user chose. Vigil follows only your "
                                     "own links and root's. "))
          << answer;
      EXPECT_NE(answer.find("Make " + settings.string() + " lead to a file of your own"), std::string::npos);
      EXPECT_EQ(tree(dir.path()), before) << "nothing written or made anywhere";
    }
  }
}

// A name the system can't resolve, as a loop of links or a chain longer than its 40 links: the
// write fails as the system's own open would, naming the path, and nothing is written, made or
// replaced; the link where the walk gave up stays a link. A chain of 40 still leads to its end.
TEST(ReplaceFile, APathTheSystemCantResolveIsWrittenNowhere) {
  struct Case {
    const char* what;
    const char* name;  // what is written, in the folder
    int chain;         // links in a chain from "settings.json" to "end.json"; 0: none
    bool written;
  };
  const Case cases[] = {
      {"a link to itself", "self.json", 0, false},
      {"two links that lead to each other", "ping.json", 0, false},
      {"a loop among the path's folders", "loop/settings.json", 0, false},
      {"a chain of 41 links", "settings.json", 41, false},
      {"a chain of 40 links", "settings.json", 40, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path folder = dir.path();
    fs::create_symlink("self.json", folder / "self.json");
    fs::create_symlink("pong.json", folder / "ping.json");
    fs::create_symlink("ping.json", folder / "pong.json");
    fs::create_symlink("loop", folder / "loop");
    write_file(folder / "end.json", "old");
    for (int i = 0; i < c.chain; ++i) {
      const fs::path at = i == 0 ? fs::path("settings.json") : fs::path("hop" + std::to_string(i));
      const fs::path to = i + 1 == c.chain ? fs::path("end.json") : fs::path("hop" + std::to_string(i + 1));
      fs::create_symlink(to, folder / at);
    }
    const auto before = tree(folder);

    const auto done = replace_file(folder / c.name, "new");
    if (c.written) {
      ASSERT_TRUE(done) << done.error().message;
      EXPECT_EQ(read_file(folder / "end.json"), "new");
      EXPECT_TRUE(fs::is_symlink(folder / c.name));
      continue;
    }
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, (folder / c.name).string() + ": Too many levels of symbolic links");
    EXPECT_EQ(tree(folder), before) << "nothing written, made or replaced";
  }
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

using test::TracedEnd;

// Runs replace_file in a child stopped at every system call; `at_stop` is called at each stop (numbered
// from 0) and answers whether the child goes on, else it is killed there with SIGKILL. The only way
// to see the instants between the calls, which is where another user's inotify watch reads a file,
// another writer sweeps the folder, or a kill lands.
TracedEnd traced_write(const fs::path& file, const ReplaceOptions& options,
                       const std::function<bool(int stop)>& at_stop) {
  return test::run_traced(
      [&] { return replace_file(file, std::string(64 * 1024, 's'), options).has_value(); },
      [&](pid_t, int stop) { return at_stop(stop); });
}

// The temporary copies beside `file`: every other entry of its folder.
std::vector<fs::path> copies_beside(const fs::path& file) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(file.parent_path())) {
    if (e.path() != file) out.push_back(e.path());
  }
  return out;
}

// Whether someone who can't read `file` could read `copy` (root reads anything; a group's members
// are taken to be anyone but the owner).
bool readable_beyond(const struct stat& copy, const struct stat& file) {
  const auto has = [](const struct stat& st, mode_t bit) { return (st.st_mode & bit) != 0; };
  if (has(file, S_IROTH)) return false;
  if (has(copy, S_IROTH)) return true;
  if (has(copy, S_IRGRP) && !(copy.st_gid == file.st_gid && has(file, S_IRGRP))) return true;
  return has(copy, S_IRUSR) && copy.st_uid != 0 && !(copy.st_uid == file.st_uid && has(file, S_IRUSR));
}

// The new bytes are at no instant readable by anyone who can't read the file they replace, nor in
// a file with wider bits: their copy is its owner's alone until it has the file's owner, and takes
// the file's bits only then. The copy of another user's file (root's rewrite of a user's Claude Code
// settings) is where either step undone shows: root's group could read it.
TEST(ReplaceFile, AtNoInstantAreTheNewBytesWiderThanTheFileTheyReplace) {
  const UmaskFor usual(022);
  struct Case {
    const char* name;
    mode_t before;
    std::optional<std::pair<uid_t, gid_t>> owner;  // none: the writer's own file
  };
  const Case cases[] = {
      {"the user's private file", 0600, std::nullopt},
      {"the user's file their group reads", 0640, std::nullopt},
      {"another user's file, their group reads", 0640, std::pair<uid_t, gid_t>{12345, 23456}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.owner && ::geteuid() != 0) continue;  // giving a file away needs root
    test::TempDir dir;
    const fs::path file = dir.path() / "settings.json";
    write_file(file, "{\"env\": {\"TOKEN\": \"secret\"}}");
    ::chmod(file.c_str(), c.before);
    if (c.owner) {
      ASSERT_EQ(::chown(file.c_str(), c.owner->first, c.owner->second), 0);
    }
    struct stat replaced {};
    ASSERT_EQ(::stat(file.c_str(), &replaced), 0);

    mode_t widest = 0;
    std::vector<std::string> too_wide;
    const auto end = traced_write(file, {.mode = std::nullopt}, [&](int stop) {
      for (const auto& copy : copies_beside(file)) {
        struct stat st {};
        if (::lstat(copy.c_str(), &st) != 0) continue;
        widest |= st.st_mode & 07777;
        if (readable_beyond(st, replaced)) {
          std::array<char, 64> seen{};
          std::snprintf(seen.data(), seen.size(), "at stop %d: %u:%u %04o", stop, st.st_uid, st.st_gid,
                        st.st_mode & 07777);
          too_wide.emplace_back(seen.data());
        }
      }
      return true;
    });
    if (end == TracedEnd::untraceable) GTEST_SKIP() << "this machine does not let a process trace its child";
    EXPECT_EQ(end, TracedEnd::succeeded);
    EXPECT_NE(widest, 0u) << "the temporary file was never seen";
    EXPECT_EQ(widest & ~c.before, 0u) << std::oct << widest;
    EXPECT_EQ(too_wide, std::vector<std::string>{});
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, c.before);
    EXPECT_EQ(after.st_uid, replaced.st_uid);
    EXPECT_EQ(after.st_gid, replaced.st_gid);
  }
}

// A write killed at any instant leaves at most its copy, which the next write of the file, or a
// sweep of its folder, removes; the file is the old one or the new one. Every other stop is enough:
// a call's exit and the next call's entry see the same folder.
TEST(ReplaceFile, AWriteKilledAtAnyInstantLeavesNothingTheNextWriteOrASweepKeeps) {
  int copies_left = 0;
  for (int kill_at = 0;; kill_at += 2) {
    SCOPED_TRACE(kill_at);
    bool finished = false;
    for (const bool next_write : {true, false}) {
      test::TempDir dir;
      const fs::path file = dir.path() / "settings.json";
      write_file(file, "old");
      const auto end = traced_write(file, {}, [&](int stop) { return stop < kill_at; });
      if (end == TracedEnd::untraceable)
        GTEST_SKIP() << "this machine does not let a process trace its child";
      finished = end != TracedEnd::killed;
      if (finished) break;
      copies_left += copies_beside(file).empty() ? 0 : 1;
      if (next_write) {
        ASSERT_TRUE(replace_file(file, "next"));
        EXPECT_EQ(read_file(file), "next");
      } else {
        remove_stale_copies(dir.path());
        const auto now = read_file(file);
        EXPECT_TRUE(now == "old" || now == std::string(64 * 1024, 's')) << now.size();
      }
      EXPECT_EQ(entries(dir.path()), std::vector<fs::path>{"settings.json"});
    }
    if (finished) break;
  }
  EXPECT_GT(copies_left, 0) << "no kill landed while the copy was there";
}

// Runs `body` in the first process of a pid namespace of its own (whose pids name other
// processes, or none, out here, as a container sharing the home folder sees it), and answers its
// exit code; none when this process may not make one.
std::optional<int> in_own_pid_namespace(const std::function<int()>& body) {
  const pid_t outer = ::fork();
  if (outer == 0) {
    if (::unshare(CLONE_NEWPID) != 0) ::_exit(77);
    const pid_t first = ::fork();
    if (first == 0) ::_exit(body());
    int status = 0;
    ::waitpid(first, &status, 0);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
  }
  int status = 0;
  if (::waitpid(outer, &status, 0) != outer || !WIFEXITED(status)) return 1;
  if (WEXITSTATUS(status) == 77) return std::nullopt;
  return WEXITSTATUS(status);
}

// Another writer's copy is its own until its rename. A sweep at every instant of a write in another
// process leaves the copy alone, the instant between its creation and its lock included. A sweep
// that can't tell the writer's process by its pid (the writer is in a pid namespace of its own)
// may take the copy in that instant, and the writer starts over under a new name; never later.
TEST(ReplaceFile, ASweepWhileAnotherProcessWritesLeavesTheWriteWhole) {
  const std::string bytes(64 * 1024, 's');
  {
    test::TempDir dir;
    const fs::path file = dir.path() / "settings.json";
    write_file(file, "old");
    int copies_kept = 0;
    const auto end = traced_write(file, {}, [&](int) {
      remove_stale_copies(dir.path());
      copies_kept += copies_beside(file).empty() ? 0 : 1;
      return true;
    });
    if (end == TracedEnd::untraceable) GTEST_SKIP() << "this machine does not let a process trace its child";
    EXPECT_EQ(end, TracedEnd::succeeded);
    EXPECT_GT(copies_kept, 0);
    EXPECT_EQ(read_file(file), bytes);
    EXPECT_EQ(entries(dir.path()), std::vector<fs::path>{"settings.json"});
  }
  // One sweep a write, at each instant in turn: at every one the writer could not go on from.
  constexpr int kWhole = 0, kBroken = 1, kNoSuchInstant = 2;
  for (int sweep_at = 0;; sweep_at += 2) {
    SCOPED_TRACE(sweep_at);
    test::TempDir dir;
    const fs::path file = dir.path() / "settings.json";
    write_file(file, "old");
    const auto code = in_own_pid_namespace([&] {
      bool swept = false;
      const auto end = traced_write(file, {}, [&](int stop) {
        if (stop == sweep_at) {
          remove_stale_copies(dir.path());
          swept = true;
        }
        return true;
      });
      if (end != TracedEnd::succeeded) return kBroken;
      return swept ? kWhole : kNoSuchInstant;
    });
    if (!code) GTEST_SKIP() << "a pid namespace of its own needs root";
    if (*code == kNoSuchInstant) break;
    ASSERT_EQ(*code, kWhole);
    EXPECT_EQ(read_file(file), bytes);
    EXPECT_EQ(entries(dir.path()), std::vector<fs::path>{"settings.json"});
  }
}

}  // namespace
}  // namespace vigil::platform
