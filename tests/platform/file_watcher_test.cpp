// Recursive folder watching on a real folder: changes below it are reported, also in folders
// created after the watch began.
#include "platform/file_watcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "support/temp_dir.hpp"

namespace vigil::platform {
namespace {

class Changes {
 public:
  FileWatcher::Callback callback() {
    return [this](WatchNotice notice) {
      std::lock_guard lock(mutex_);
      if (notice == WatchNotice::change) ++count_;
      changed_.notify_all();
    };
  }
  // Waits for a change after `seen` changes; false when none comes in time.
  bool next(int seen, std::chrono::milliseconds within = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, within, [&] { return count_ > seen; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

TEST(FileWatcher, ReportsChangesBelowWatchedFoldersIncludingNewOnes) {
  vigil::test::TempDir dir;
  const auto watched = dir.path() / "sessions";
  std::filesystem::create_directories(watched / "2025/03");
  Changes changes;
  auto watcher = FileWatcher::start(changes.callback());
  ASSERT_TRUE(watcher) << watcher.error().message;
  ASSERT_TRUE((*watcher)->watch_recursive(watched));
  EXPECT_FALSE((*watcher)->watch_recursive(dir.path() / "missing"));

  std::ofstream(watched / "2025/03/a.jsonl") << "{}\n";
  ASSERT_TRUE(changes.next(0));

  // A day folder made after the watch began is watched as it appears.
  std::filesystem::create_directories(watched / "2025/04");
  ASSERT_TRUE(changes.next(0));
  int seen = changes.count();
  // The new folder's watch is added on the watcher's thread; a write there may race it, so keep
  // writing until one is seen (each write is a change either way).
  bool reported = false;
  for (int attempt = 0; attempt < 50 && !reported; ++attempt) {
    std::ofstream(watched / "2025/04/b.jsonl", std::ios::app) << "{}\n";
    reported = changes.next(seen, std::chrono::milliseconds(200));
    seen = changes.count();
  }
  EXPECT_TRUE(reported);
}

}  // namespace
}  // namespace vigil::platform
