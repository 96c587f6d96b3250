#include "platform/file_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <deque>
#include <string>
#include <system_error>

#include "platform/temporary_copy.hpp"
#include "platform/users.hpp"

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

std::unexpected<WalkStop> stopped(std::unexpected<Error> error) {
  return std::unexpected(WalkStop{std::move(error).error(), std::nullopt});
}

// The refusal's sentence: which link, whose, and what the user can do about it, starting from the
// path they asked to write (`start`).
std::string refusal_sentence(const fs::path& start, const RefusedLink& refused) {
  const std::string remedy = start == refused.link ? "Remove " + refused.link.string() + " if it is not yours"
                                                   : "Make " + start.string() + " lead to a file of your own";
  return "Vigil wrote nothing through " + refused.link.string() + ": it is a symbolic link that " +
         user_phrase(refused.owner) + " made in " + refused.folder.string() + ", " +
         link_folder_phrase(refused) +
         ", so it could lead wherever that user chose. Vigil follows only your own links and root's. " +
         remedy + ", then try again.";
}

// Whether the walk may follow the link `link` (lstat `st`) for this process's user: none when it
// may, else the refused link.
std::expected<std::optional<RefusedLink>, WalkStop> judge_link(const fs::path& link, const struct stat& st) {
  if (st.st_uid == ::geteuid() || st.st_uid == 0) return std::nullopt;
  const fs::path folder = link.parent_path().empty() ? fs::path(".") : link.parent_path();
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) != 0) return stopped(system_error(errno, folder));
  return RefusedLink{link, st.st_uid, folder, dir.st_uid, static_cast<mode_t>(dir.st_mode & 07777)};
}

}  // namespace

std::string link_folder_phrase(const RefusedLink& refused) {
  constexpr mode_t kSharedSticky = S_ISVTX | S_IWOTH;
  if ((refused.folder_mode & kSharedSticky) == kSharedSticky) return "a sticky folder anyone may write to";
  if (refused.folder_owner == refused.owner) return "a folder of theirs";
  if (refused.folder_owner == ::geteuid()) return "a folder of yours";
  return "a folder of " + user_phrase(refused.folder_owner) + "'s";
}

std::expected<fs::path, WalkStop> walk_to_write_target(const fs::path& path) {
  // The names still to walk, front first; a link's target goes in front of what followed it.
  const fs::path relative = path.relative_path();
  std::deque<fs::path> rest(relative.begin(), relative.end());
  fs::path done = path.root_path();  // walked, free of links: "/" or "" (the working folder)
  bool linked = false;
  for (int hop = 0; !rest.empty();) {
    const fs::path part = std::move(rest.front());
    rest.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // `done` holds no link, so its parent is the one the system goes up to; above the working
      // folder the walk goes on relative to it.
      if (done.empty() || done.filename() == "..") {
        done /= part;
      } else {
        done = done.parent_path();
      }
      continue;
    }
    fs::path next = done / part;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      done = std::move(next);
      continue;
    }
    // The system gives up where this walk would: a write it can't place goes nowhere, and least of
    // all over the link the walk stopped at.
    if (hop++ == kMaxLinkHops) return stopped(system_error(ELOOP, path));
    std::array<char, PATH_MAX> buffer{};
    const ssize_t n = ::readlink(next.c_str(), buffer.data(), buffer.size());
    if (n <= 0) return stopped(system_error(n == 0 ? ENOENT : errno, next));
    if (static_cast<std::size_t>(n) >= buffer.size()) return stopped(system_error(ENAMETOOLONG, next));
    VIGIL_TRY_ASSIGN(const auto refused, judge_link(next, st));
    if (refused)
      return std::unexpected(WalkStop{Error{ErrorKind::io, refusal_sentence(path, *refused)}, refused});
    const fs::path target(std::string(buffer.data(), static_cast<std::size_t>(n)));
    const fs::path onward = target.relative_path();
    rest.insert(rest.begin(), onward.begin(), onward.end());
    if (target.is_absolute()) done = target.root_path();
    linked = true;
  }
  // A path without links is left as it was given, relative or not.
  return linked ? done : path;
}

Result<fs::path> write_target(const fs::path& path) {
  auto walked = walk_to_write_target(path);
  if (!walked) return std::unexpected(std::move(walked).error().error);
  return *std::move(walked);
}

Result<OpenedFile> open_for_writing(const fs::path& path, int flags, mode_t create_mode) {
  VIGIL_TRY_ASSIGN(const fs::path target, write_target(path));
  auto opened = open_regular_file(target, flags | O_NOFOLLOW, create_mode);
  if (opened) return *std::move(opened);
  const FileFault& fault = opened.error();
  if (fault.kind == FileFault::Kind::not_a_file)
    return fail(ErrorKind::io, target.string() + " is " + std::string(file_kind_phrase(fault.type)));
  if (fault.kind == FileFault::Kind::too_large) return system_error(EFBIG, target);
  return system_error(fault.error, target);
}

Status replace_file(const fs::path& path, std::string_view bytes, const ReplaceOptions& options) {
  VIGIL_TRY_ASSIGN(const fs::path target, write_target(path));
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
