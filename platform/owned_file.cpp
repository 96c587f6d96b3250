#include "platform/owned_file.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/users.hpp"

namespace vigil::platform {
namespace {

namespace fs = std::filesystem;
using Kind = OwnedFileFault::Kind;

constexpr const char* kAccessAcl = "system.posix_acl_access";

OwnedFileFault fault_at(Kind kind, const fs::path& path) {
  OwnedFileFault fault;
  fault.kind = kind;
  fault.path = path;
  return fault;
}

std::unexpected<OwnedFileFault> stop(OwnedFileFault fault) {
  return std::unexpected(std::move(fault));
}

std::unexpected<OwnedFileFault> unreadable(const fs::path& path, const FileFault& file) {
  OwnedFileFault fault = fault_at(Kind::unreadable, path);
  fault.file = file;
  return stop(std::move(fault));
}

std::size_t buffer_hint(int name) {
  const long hint = ::sysconf(name);
  return hint > 0 ? static_cast<std::size_t>(hint) : 16384;
}

// The users whose primary group is `gid`, each answered to `visit` until it answers false; false
// when the database could not be read through. The database has no index by group.
bool each_primary_member(gid_t gid, const std::function<bool(uid_t)>& visit) {
  // setpwent, getpwent_r and endpwent share one position in the whole process.
  static std::mutex enumeration;
  const std::lock_guard lock(enumeration);
  ::setpwent();
  std::vector<char> buffer(buffer_hint(_SC_GETPW_R_SIZE_MAX));
  bool read_through = true;
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE) {
      buffer.resize(buffer.size() * 2);  // the same entry again, with room for it
      continue;
    }
    if (rc != 0 || found == nullptr) {
      read_through = rc == ENOENT || rc == 0;
      break;
    }
    if (entry.pw_gid == gid && !visit(entry.pw_uid)) break;
  }
  ::endpwent();
  return read_through;
}

// Whether the group `gid` holds `user` and no one else: as a member by name, or as the user whose
// primary group it is. A group that holds no one (as a set-gid program's) or that the system does
// not know holds no one the check could vouch for.
bool group_of_user_alone(gid_t gid, uid_t user) {
  std::vector<char> buffer(buffer_hint(_SC_GETGR_R_SIZE_MAX));
  group entry{};
  group* found = nullptr;
  int rc = 0;
  while ((rc = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
    buffer.resize(buffer.size() * 2);
  if (rc != 0 || found == nullptr) return false;
  const auto name = user_name(user);
  int members = 0;
  for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (!name || *name != *member) return false;
    ++members;
  }
  bool alone = true;
  const bool read_through = each_primary_member(gid, [&](uid_t uid) {
    alone = uid == user;
    ++members;
    return alone;
  });
  return read_through && alone && members > 0;
}

// What lets another user than `user` change the file or folder `path` (`st` as found there):
// none when nothing does. `has_acl` tells whether an access control list is set on it.
std::optional<OwnedFileFault> judge(const fs::path& path, const struct stat& st, uid_t user,
                                    const std::function<bool()>& has_acl) {
  OwnedFileFault fault = fault_at(Kind::others, path);
  fault.owner = st.st_uid;
  fault.group = st.st_gid;
  fault.mode = st.st_mode & 07777;
  if (st.st_uid != user && st.st_uid != 0) return fault;
  // Writers to a sticky folder may add names to it but not replace the user's or root's.
  if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) return std::nullopt;
  const bool group_writes = (st.st_mode & S_IWGRP) != 0;
  if ((st.st_mode & S_IWOTH) != 0 || (group_writes && (has_acl() || !group_of_user_alone(st.st_gid, user)))) {
    fault.kind = Kind::open_to_others;
    return fault;
  }
  return std::nullopt;
}

}  // namespace

std::vector<OwnedFileFault> others_hands_in(const fs::path& path) {
  auto walked = walk_to_write_target(path);
  if (!walked) {
    OwnedFileFault fault = fault_at(Kind::unresolved, path);
    fault.refused = std::move(walked).error().refused;
    return {std::move(fault)};
  }
  std::error_code ec;
  const fs::path at = fs::absolute(*walked, ec).lexically_normal();
  if (ec) return {};
  const uid_t user = ::geteuid();
  std::vector<OwnedFileFault> faults;
  // What of the path exists holds no link: the walk resolved every one of them.
  for (fs::path p = at;; p = p.parent_path()) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) {
      const auto has_acl = [&p] { return ::lgetxattr(p.c_str(), kAccessAcl, nullptr, 0) >= 0; };
      if (auto fault = judge(p, st, user, has_acl)) faults.push_back(*std::move(fault));
    }
    if (p == p.root_path() || p.empty()) break;
  }
  return faults;
}

std::optional<OwnedFileFault> others_hand_in(const fs::path& path) {
  auto faults = others_hands_in(path);
  if (faults.empty()) return std::nullopt;
  return std::move(faults.front());
}

std::expected<std::string, OwnedFileFault> read_owned_file(const fs::path& path, std::uintmax_t max_bytes) {
  auto walked = walk_to_write_target(path);
  if (!walked) {
    OwnedFileFault fault = fault_at(Kind::unresolved, path);
    fault.refused = std::move(walked).error().refused;
    return stop(std::move(fault));
  }
  // The walk leaves no link in the path, so its ".." are the folders the system goes up to; a
  // relative path lies in the working folder, which the system keeps free of links.
  std::error_code ec;
  const fs::path file = fs::absolute(*walked, ec).lexically_normal();
  if (ec) return unreadable(path, {.kind = FileFault::Kind::transient, .error = ec.value()});

  auto opened = open_regular_file(file, O_RDONLY | O_NOFOLLOW);
  if (!opened) return unreadable(file, opened.error());
  const int fd = opened->fd.get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return unreadable(file, {.kind = FileFault::Kind::transient, .error = errno});
  const uid_t user = ::geteuid();
  if (auto fault = judge(file, st, user, [fd] { return ::fgetxattr(fd, kAccessAcl, nullptr, 0) >= 0; }))
    return stop(*std::move(fault));

  for (fs::path folder = file.parent_path();; folder = folder.parent_path()) {
    struct stat dir {};
    if (::lstat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode))
      return stop(fault_at(Kind::changed, folder));
    const auto has_acl = [&folder] { return ::lgetxattr(folder.c_str(), kAccessAcl, nullptr, 0) >= 0; };
    if (auto fault = judge(folder, dir, user, has_acl)) return stop(*std::move(fault));
    if (folder == folder.root_path()) break;
  }
  // The folders above vouch for the name as it is now; it must still lead to the file opened.
  struct stat now {};
  if (::lstat(file.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
    return stop(fault_at(Kind::changed, file));

  auto text = read_opened_file(*opened, max_bytes);
  if (!text) return unreadable(file, text.error());
  return *std::move(text);
}

}  // namespace vigil::platform
