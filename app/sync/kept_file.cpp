#include "app/sync/kept_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/temporary_copy.hpp"

namespace vigil::app {
namespace {

namespace fs = std::filesystem;

std::unexpected<Error> kept_error(const fs::path& path, int error) {
  return fail(ErrorKind::io, path.string() + ": " + std::strerror(error));
}

// Every failure is an io error, whatever the platform's kind for it (a copy or a file gone is
// not_found there): the caller has nothing to tell apart, and reports the sentence.
template <class T>
Result<T> as_io(Result<T> result) {
  if (!result && result.error().kind != ErrorKind::io) result.error().kind = ErrorKind::io;
  return result;
}

// Gives something the first free kept name: `place_new(path)` gives it `path` where nothing has that
// name yet, and answers false, changing nothing, where something has; once every name before the
// last is taken, `replace(path)` gives it the last name in one step, over what is there, so that the
// file kept there stays until the new one has its name.
template <class PlaceNew, class Replace>
Result<std::string> at_first_free_name(const fs::path& dir, std::string_view kept, PlaceNew place_new,
                                       Replace replace) {
  for (int index = 0; index + 1 < kKeptFiles; ++index) {
    std::string name = kept_name(kept, index);
    VIGIL_TRY_ASSIGN(const bool placed, as_io(place_new(dir / name)));
    if (placed) return name;
  }
  std::string last = kept_name(kept, kKeptFiles - 1);
  VIGIL_TRY(as_io(replace(dir / last)));
  return last;
}

}  // namespace

std::string kept_name(std::string_view kept, int index) {
  std::string name(kept);
  if (index > 0) name += "." + std::to_string(index);
  return name;
}

Result<std::string> keep_bytes(const fs::path& dir, std::string_view kept, std::string_view bytes) {
  // Whole before it takes a kept name: a write cut off leaves a temporary copy, which a later
  // start clears, never a kept name with part of the text.
  VIGIL_TRY_ASSIGN(platform::TemporaryCopy copy,
                   platform::TemporaryCopy::create(dir / kept, S_IRUSR | S_IWUSR));
  VIGIL_TRY(copy.write(bytes));
  if (::fsync(copy.fd()) != 0 || copy.close() != 0) return kept_error(copy.path(), errno);
  // The last name by rename(2), which replaces a link itself and never a folder.
  auto name = at_first_free_name(
      dir, kept, [&](const fs::path& path) { return copy.rename_to_new(path); },
      [&](const fs::path& path) { return copy.rename_over(path); });
  if (name) platform::sync_folder(dir);
  return name;
}

Result<std::string> keep_by_moving(const fs::path& dir, std::string_view file, std::string_view kept) {
  const fs::path from = dir / file;
  auto name = at_first_free_name(
      dir, kept, [&](const fs::path& path) { return platform::rename_to_new_name(from, path); },
      [&](const fs::path& path) -> Status {
        // As the copy's rename_over: a link replaced itself, a folder never.
        if (::rename(from.c_str(), path.c_str()) != 0) return kept_error(path, errno);
        return {};
      });
  if (!name) {
    // A file gone before it could be moved is what failed, rather than the kept name.
    struct stat gone {};
    if (::lstat(from.c_str(), &gone) != 0 && errno == ENOENT) return kept_error(from, ENOENT);
    return name;
  }
  const fs::path moved = dir / *name;
  struct stat st {};
  if (::lstat(moved.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
    (void)::fchmodat(AT_FDCWD, moved.c_str(), S_IRUSR | S_IWUSR, AT_SYMLINK_NOFOLLOW);
  platform::sync_folder(dir);
  return name;
}

}  // namespace vigil::app
