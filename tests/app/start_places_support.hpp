#pragma once
// What the tests of a start's places share: a tree's listing to see that nothing changed, giving a
// tree to another user, and the hook's commands run with the places this process's environment
// gives them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/local/claude_hook.hpp"
#include "support/temp_dir.hpp"

namespace vigil::app::test {

namespace fs = std::filesystem;

// Every path below `root` with its owner, group, mode and a regular file's bytes, or a link's
// target. Links are never followed, loops of them included.
inline std::vector<std::string> listing(const fs::path& root) {
  std::vector<std::string> out;
  std::vector<fs::path> folders;
  const auto describe = [&](const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      out.push_back(path.string() + " unreadable");
      return;
    }
    std::string content;
    if (S_ISREG(st.st_mode)) content = vigil::test::read_file(path);
    if (S_ISLNK(st.st_mode)) content = fs::read_symlink(path).string();
    if (S_ISDIR(st.st_mode)) folders.push_back(path);
    out.push_back(path.lexically_relative(root).string() + " " + std::to_string(st.st_uid) + ":" +
                  std::to_string(st.st_gid) + " " + std::to_string(st.st_mode) + " " + content);
  };
  describe(root);
  while (!folders.empty()) {
    const fs::path folder = folders.back();
    folders.pop_back();
    for (const auto& e : fs::directory_iterator(folder)) describe(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Whether the status-line mode writes its reading: it judges only what it touches (its hook file
// and the reading beside it), so a place at fault off their path leaves the reading to be written.
enum class Reading { not_written, written };

// `after`, a listing of `root`, without what the status-line mode made for its reading `reading`
// (below `root`): the reading itself, and the folders above it that `before` didn't hold.
inline std::vector<std::string> without_reading(std::vector<std::string> after,
                                                const std::vector<std::string>& before, const fs::path& root,
                                                const fs::path& reading) {
  for (fs::path p = reading; p != root && p.has_relative_path(); p = p.parent_path()) {
    const std::string named = p.lexically_relative(root).string() + " ";
    std::erase_if(after, [&](const std::string& entry) {
      return entry.starts_with(named) && std::find(before.begin(), before.end(), entry) == before.end();
    });
  }
  return after;
}

// Takes away what the status-line mode made for its reading `reading` below `root`, as
// without_reading names it, so that the next case starts from `before` again.
inline void take_back_reading(const std::vector<std::string>& before, const fs::path& root,
                              const fs::path& reading) {
  std::error_code ec;
  fs::remove(reading, ec);
  for (fs::path p = reading.parent_path(); p != root && p.has_relative_path(); p = p.parent_path()) {
    const std::string named = p.lexically_relative(root).string() + " ";
    const bool held = std::any_of(before.begin(), before.end(),
                                  [&](const std::string& entry) { return entry.starts_with(named); });
    if (held || !fs::remove(p, ec)) break;
  }
}

inline void give_all(const fs::path& root, uid_t uid, gid_t gid) {
  ASSERT_EQ(::lchown(root.c_str(), uid, gid), 0) << root;
  for (const auto& e : fs::recursive_directory_iterator(root))
    ASSERT_EQ(::lchown(e.path().c_str(), uid, gid), 0);
}

// The test process's working folder, for code that resolves relative paths itself; put back at
// its end.
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const fs::path& folder) : old_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~ScopedWorkingFolder() {
    std::error_code ec;
    fs::current_path(old_, ec);
  }
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  fs::path old_;
};

// The hook's commands and its start-up job as this process's environment and working folder
// give them their places: each command is refused with a sentence that starts with `says`, and
// nothing changes.
inline void expect_hook_refused(const fs::path& data_dir, const std::string& says) {
  local::ClaudeHook hook(local::system_hook_places());
  for (const bool enabled : {true, false}) {
    const auto answer = hook.set(data_dir, enabled);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().message.starts_with(says)) << answer.error().message;
  }
  hook.start_up(data_dir);
}

}  // namespace vigil::app::test
