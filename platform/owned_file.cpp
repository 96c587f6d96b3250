#include "platform/owned_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <utility>

#include "platform/others_hand.hpp"

namespace vigil::platform {
namespace {

namespace fs = std::filesystem;
using Kind = OwnedFileFault::Kind;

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

// What lets another user than `user` change the file or folder `path` (`st` as found there):
// none when nothing does. `has_acl` tells whether an access control list is set on it; `judge`,
// when given, answers for `user`.
std::optional<OwnedFileFault> fault_of(const fs::path& path, const struct stat& st, uid_t user,
                                       const std::function<bool()>& has_acl, HandJudge* judge = nullptr) {
  const OthersHand hand = judge != nullptr ? (*judge)(st, has_acl) : others_hand(st, user, has_acl);
  if (hand == OthersHand::none) return std::nullopt;
  OwnedFileFault fault = fault_at(hand == OthersHand::owner ? Kind::others : Kind::open_to_others, path);
  fault.owner = st.st_uid;
  fault.group = st.st_gid;
  fault.mode = st.st_mode & 07777;
  return fault;
}

}  // namespace

std::vector<OwnedFileFault> others_hands_in(const fs::path& path, HandJudge* judge) {
  auto walked = walk_to_write_target(path);
  if (!walked) {
    OwnedFileFault fault = fault_at(Kind::unresolved, path);
    fault.refused = std::move(walked).error().refused;
    return {std::move(fault)};
  }
  std::error_code ec;
  const fs::path at = fs::absolute(*walked, ec).lexically_normal();
  if (ec) return {};
  const uid_t user = judge != nullptr ? judge->user() : ::geteuid();
  std::vector<OwnedFileFault> faults;
  // What of the path exists holds no link: the walk resolved every one of them.
  for (fs::path p = at;; p = p.parent_path()) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) {
      if (auto fault = fault_of(
              p, st, user, [&p] { return access_acl_set(p); }, judge))
        faults.push_back(*std::move(fault));
    }
    if (p == p.root_path() || p.empty()) break;
  }
  return faults;
}

std::optional<OwnedFileFault> others_hand_in(const fs::path& path, HandJudge* judge) {
  auto faults = others_hands_in(path, judge);
  if (faults.empty()) return std::nullopt;
  return std::move(faults.front());
}

std::expected<std::string, OwnedFileFault> read_owned_file(const fs::path& path, std::uintmax_t max_bytes,
                                                           HandJudge* judge) {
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
  const uid_t user = judge != nullptr ? judge->user() : ::geteuid();
  if (auto fault = fault_of(file, st, user, [fd] { return access_acl_set(fd); }))
    return stop(*std::move(fault));

  for (fs::path folder = file.parent_path();; folder = folder.parent_path()) {
    struct stat dir {};
    if (::lstat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode))
      return stop(fault_at(Kind::changed, folder));
    if (auto fault = fault_of(
            folder, dir, user, [&folder] { return access_acl_set(folder); }, judge))
      return stop(*std::move(fault));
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
