#pragma once
// The temporary copy through which a whole file is replaced (platform/file_replace.hpp), and the
// sweep of the copies that interrupted writes left behind.
//
// A copy is "<target without its extension>.hld-<pid>-<8 hex digits>.tmp" beside its target: the
// writer's process id and random bits, so two writers, in one process or two, never share one. Its
// writer locks it (flock, exclusive) right after creating it and holds the lock until the copy is
// renamed over the target or removed. The lock ends with the writer however it ends (an error, a
// kill, a crash), so a copy whose lock is free has no writer left, but for the instant between its
// creation and its lock, when the process its name names holds it open. A sweep removes a copy
// only when it can take the lock and that process does not hold the copy open: a process that
// merely got a gone writer's pid again holds nothing of it, so no copy is kept for ever. Should a
// sweep still take a live writer's copy before its lock (a writer whose process this sweep can't
// see, in another pid namespace), the writer, once locked, sees that its copy lost its name and
// starts over under a new one: the write still succeeds.
//
// A sweep removes only what is certainly such a copy: a name of exactly that form that is a
// regular file (never a link, which is not followed) of this process's user with no other name,
// removed while the sweep holds its lock. Anything else is left as it is, and so is every copy on a
// file system that cannot lock, where writers go on without the lock.
#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "platform/unique_fd.hpp"

namespace vigil::platform {

// A copy being written, removed when it goes unless it was renamed over its target.
class TemporaryCopy {
 public:
  // Creates a new copy beside `target` (whose folder must exist) with permission bits `bits`, never
  // through a link at its name, and locks it. Fails with the system's sentence and the copy's name.
  static Result<TemporaryCopy> create(const std::filesystem::path& target, mode_t bits);

  TemporaryCopy(TemporaryCopy&& other) noexcept;
  TemporaryCopy& operator=(TemporaryCopy&&) = delete;
  TemporaryCopy(const TemporaryCopy&) = delete;
  TemporaryCopy& operator=(const TemporaryCopy&) = delete;
  ~TemporaryCopy();

  const std::filesystem::path& path() const { return path_; }
  // The descriptor the bytes go through (open for writing).
  int fd() const { return fd_.get(); }
  // Writes all of `bytes` after what was written before. Fails with the system's sentence and the
  // copy's name.
  Status write(std::string_view bytes);
  // Closes that descriptor and answers as close does (0, or -1 with errno set), so that a write
  // the disk refused late shows before the rename. The lock stays.
  int close() { return fd_.close(); }
  // Renames the copy over `target`; the lock goes once the copy's name has. Fails with the
  // system's sentence and the target.
  Status rename_over(const std::filesystem::path& target);
  // Gives the copy the name `target` only where nothing has that name yet (rename_to_new_name):
  // false, the copy as it was, where something has.
  Result<bool> rename_to_new(const std::filesystem::path& target);

 private:
  TemporaryCopy(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  // Takes the lock (on lock_, which is open already); false when a sweep took the copy first.
  bool lock();

  std::filesystem::path path_;
  UniqueFd fd_;
  UniqueFd lock_;  // the same open file as fd_, so the lock outlives close()
  bool renamed_ = false;
};

// Renames `from` (whatever it is: a link stays a link) to `to` only where nothing has the name `to`
// yet: a file, a link (dangling or not) or a folder there is neither replaced nor followed, and the
// answer is false. On a file system without RENAME_NOREPLACE the same comes of a second name,
// which is never made over an existing one either, and the first name's removal. Fails with the
// system's sentence and the name concerned.
Result<bool> rename_to_new_name(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes `folder`'s entries to the disk, so that a name given there outlives a power cut. Not
// reported when it fails: the name is given by then, which is what a caller reports.
void sync_folder(const std::filesystem::path& folder);

// Removes from `folder` the copies that interrupted writes left there, as above. One listing of
// the folder and nothing below it; a folder that cannot be read is left alone.
void remove_stale_copies(const std::filesystem::path& folder);

// The same for the copies of `target` alone, in its folder (copies are named by the target's stem,
// so those of a file that differs from it only in its extension go too).
void remove_stale_copies_of(const std::filesystem::path& target);

}  // namespace vigil::platform
