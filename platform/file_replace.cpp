#include "platform/file_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <string>
#include <system_error>

#include "platform/temporary_copy.hpp"

namespace vigil::platform {
namespace {

namespace fs = std::filesystem;

// Linux's own limit on links followed while resolving one name.
constexpr int kMaxLinkHops = 40;
// Owner bits only: what the temporary file may show while its bytes go in.
constexpr mode_t kOwnerBits = S_IRUSR | S_IWUSR;
constexpr mode_t kNewFileBits = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

std::unexpected<Error> system_error(int code, const fs::path& about) {
  return fail(code == ENOENT ? ErrorKind::not_found : ErrorKind::io,
              about.string() + ": " + std::generic_category().message(code));
}

std::optional<struct stat> stat_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// The bits the new file ends with; none leaves those it was created with.
std::optional<mode_t> final_mode(const ReplaceOptions& options, const std::optional<struct stat>& replaced) {
  if (options.mode) return static_cast<mode_t>(*options.mode) & 07777;
  if (options.mode_of != nullptr) {
    if (const auto model = stat_of(*options.mode_of)) return model->st_mode & 07777;
  }
  if (replaced) return replaced->st_mode & 07777;
  return std::nullopt;
}

}  // namespace

fs::path write_target(const fs::path& path) {
  fs::path at = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::array<char, PATH_MAX> buffer{};
    const ssize_t n = ::readlink(at.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return at;
    const fs::path next(std::string(buffer.data(), static_cast<std::size_t>(n)));
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return at;
}

Status replace_file(const fs::path& path, std::string_view bytes, const ReplaceOptions& options) {
  const fs::path target = write_target(path);
  const fs::path folder = target.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return system_error(ec.value(), folder);
  }
  const auto replaced = stat_of(target);
  const auto mode = final_mode(options, replaced);

  // What an earlier write of this file that was killed before its rename left beside it.
  remove_stale_copies_of(target);
  // Owner bits only until the bytes are in and the file has its owner: another user watching the
  // folder finds nothing to read, and a link planted at the name is refused, not followed.
  const mode_t created_with = mode ? (*mode & kOwnerBits) : kNewFileBits;
  VIGIL_TRY_ASSIGN(TemporaryCopy copy, TemporaryCopy::create(target, created_with));
  const fs::path& name = copy.path();

  VIGIL_TRY(copy.write(bytes));
  // Root keeps the user's file the user's. Another user may not give a file away, and takes the
  // group only when it is theirs. Before the mode: a change of owner clears set-id bits.
  if (replaced && (replaced->st_uid != ::geteuid() || replaced->st_gid != ::getegid()) &&
      ::fchown(copy.fd(), replaced->st_uid, replaced->st_gid) != 0) {
    (void)::fchown(copy.fd(), static_cast<uid_t>(-1), replaced->st_gid);
  }
  if (mode && ::fchmod(copy.fd(), *mode) != 0) return system_error(errno, name);
  if (options.durability == Durability::synced && ::fsync(copy.fd()) != 0) return system_error(errno, name);
  if (copy.close() != 0) return system_error(errno, name);
  VIGIL_TRY(copy.rename_over(target));
  // The rename itself reaches the disk with the folder's entry.
  if (options.durability == Durability::synced) sync_folder(folder);
  return {};
}

}  // namespace vigil::platform
