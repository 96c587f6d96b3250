/*
 * Watches folder trees with inotify on a thread of its own and turns each batch of events it reads
 * into at most one callback. start makes the inotify descriptor and an eventfd, then launches run,
 * which polls both. watch_recursive on the caller's thread and run on the watcher's thread both
 * add watches through add_tree. The shared folders map, guarded by the mutex, lets run find the
 * path of a folder that gains a sub-folder. The destructor signals the eventfd and joins the
 * thread, so Impl outlives every callback.
 */
#include "platform/file_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "base/panic.hpp"
#include "platform/unique_fd.hpp"

namespace vigil::platform {
namespace {

// IN_ONLYDIR makes inotify_add_watch fail on anything but a folder; the SELF events report the
// watched folder itself going away or moving.
constexpr std::uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

struct FileWatcher::Impl {
  Impl(int inotify, int stop, Callback cb) : inotify_fd(inotify), stop_fd(stop), callback(std::move(cb)) {}

  UniqueFd inotify_fd;
  UniqueFd stop_fd;
  Callback callback;
  std::mutex mutex;
  // Filled by add_one on either thread, emptied by run when the kernel drops a watch (IN_IGNORED).
  std::map<int, std::filesystem::path> folders;  // watch descriptor -> folder
  std::thread thread;

  bool add_one(const std::filesystem::path& dir) {
    // Watching a folder that is already watched returns its existing descriptor, so the map entry
    // is overwritten rather than doubled. On failure errno is left for watch_recursive's message.
    const int wd = ::inotify_add_watch(inotify_fd.get(), dir.c_str(), kChanges);
    if (wd < 0) return false;
    std::lock_guard lock(mutex);
    folders[wd] = dir;
    return true;
  }

  // The folder and every folder below it that can be watched; symbolic links are not followed,
  // so a link cycle cannot make this endless.
  bool add_tree(const std::filesystem::path& dir) {
    // Only the top folder's failure fails the call; a sub-folder that cannot be watched is
    // skipped, and so is everything below it.
    if (!add_one(dir)) return false;
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(
        dir, std::filesystem::directory_options::skip_permission_denied, ec);
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code type_ec;
      // is_directory follows a link, so the is_symlink test is what keeps links to folders out.
      if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) {
        if (!add_one(it->path())) it.disable_recursion_pending();
      }
    }
    return true;
  }

  void run() {
    name_current_thread("watcher");
    // The buffer is aligned for the first event only; the ones after it may not be, hence the
    // memcpy of each header.
    alignas(inotify_event) std::array<char, 64 * 1024> buffer{};
    std::array<pollfd, 2> fds{pollfd{inotify_fd.get(), POLLIN, 0}, pollfd{stop_fd.get(), POLLIN, 0}};
    for (;;) {
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        callback(WatchNotice::error);
        return;
      }
      // The stop is checked before any read, so events still pending at destruction are dropped
      // and no callback runs.
      if (fds[1].revents != 0) return;
      const ssize_t n = ::read(inotify_fd.get(), buffer.data(), buffer.size());
      if (n < 0) {
        // The descriptor is non-blocking, so a wake-up with nothing to read gives EAGAIN and
        // simply polls again.
        if (errno == EINTR || errno == EAGAIN) continue;
        callback(WatchNotice::error);
        return;
      }
      bool changed = false;
      for (ssize_t at = 0; at < n;) {
        inotify_event event{};
        std::memcpy(&event, buffer.data() + at, sizeof event);
        const char* name = buffer.data() + at + sizeof(inotify_event);
        // event.len counts the name with its padding; the next event starts right after it.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        if (event.mask & IN_IGNORED) {
          std::lock_guard lock(mutex);
          folders.erase(event.wd);
          continue;
        }
        changed = true;
        // A folder created or moved in is watched with its whole tree. Files written in it before
        // its watch exists give no event, but this batch still reports a change.
        if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO)) && event.len > 0) {
          std::filesystem::path parent;
          {
            std::lock_guard lock(mutex);
            if (auto it = folders.find(event.wd); it != folders.end()) parent = it->second;
          }
          if (!parent.empty()) add_tree(parent / std::string(name));
        }
      }
      // IN_Q_OVERFLOW comes with descriptor -1 and no IN_IGNORED, so lost events land here as a
      // change too.
      if (changed) callback(WatchNotice::change);
    }
  }
};

FileWatcher::FileWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<FileWatcher>> FileWatcher::start(Callback callback) {
  const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify < 0) return fail(ErrorKind::io, std::string("inotify: ") + std::strerror(errno));
  const int stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop < 0) {
    ::close(inotify);
    return fail(ErrorKind::io, std::string("eventfd: ") + std::strerror(errno));
  }
  auto impl = std::make_unique<Impl>(inotify, stop, std::move(callback));
  try {
    // The thread keeps the raw pointer; if the thread cannot be made, impl is freed and its
    // UniqueFds close both descriptors.
    impl->thread = std::thread([raw = impl.get()] { panic_boundary([raw] { raw->run(); }); });
  } catch (const std::system_error& e) {
    return fail(ErrorKind::io, std::string("watcher thread: ") + e.what());
  }
  return std::unique_ptr<FileWatcher>(new FileWatcher(std::move(impl)));
}

FileWatcher::~FileWatcher() {
  const std::uint64_t one = 1;
  // Adding one makes the eventfd readable, which ends run's poll.
  [[maybe_unused]] auto written = ::write(impl_->stop_fd.get(), &one, sizeof one);
  if (impl_->thread.joinable()) impl_->thread.join();
}

Status FileWatcher::watch_recursive(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec))
    return fail(ErrorKind::not_found, "not a folder: " + dir.string());
  if (!impl_->add_tree(dir))
    return fail(ErrorKind::io, "cannot watch " + dir.string() + ": " + std::strerror(errno));
  return {};
}

}  // namespace vigil::platform
