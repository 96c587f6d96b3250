#pragma once
// Recursive folder watching with inotify, on a thread of the watcher's own. Every change below a
// watched folder (a file written, created, moved or removed) is reported through the callback on
// that thread; folders created below a watched one are watched too as they appear. Only
// changes are subscribed to, so reads never wake anybody.
#include <filesystem>
#include <functional>
#include <memory>

#include "base/result.hpp"

namespace vigil::platform {

enum class WatchNotice {
  change,  // something below a watched folder changed (or events were lost: look again)
  error,   // the notifications could not be read
};

class FileWatcher {
 public:
  using Callback = std::function<void(WatchNotice)>;

  // Starts the watcher's thread; fails when inotify or the thread cannot be set up.
  static Result<std::unique_ptr<FileWatcher>> start(Callback callback);
  ~FileWatcher();  // stops and joins the thread; no callback runs afterwards
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Watches `dir` and every folder below it. Fails when `dir` is no folder or cannot be watched;
  // sub-folders that cannot be watched are skipped.
  Status watch_recursive(const std::filesystem::path& dir);

  struct Impl;

 private:
  explicit FileWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vigil::platform
