#include "collector/judged_open.hpp"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "collector/file_meta.hpp"

namespace vigil {
namespace {

// The innermost JudgedReads of this thread; none outside them.
thread_local JudgedReads* t_reads = nullptr;

}  // namespace

JudgedReads::JudgedReads(uid_t user) : outer_(std::exchange(t_reads, this)), judge_(user) {}

JudgedReads::~JudgedReads() {
  t_reads = outer_;
}

Result<JudgedFile> open_judged(const char* path, FinalLink link) {
  const int flags =
      O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (link == FinalLink::refused ? O_NOFOLLOW : 0);
  platform::UniqueFd fd(::open(path, flags));
  if (!fd) {
    if (errno == ELOOP && link == FinalLink::refused)
      return fail(ErrorKind::io, std::string(kNotRegularFile));
    return fail(ErrorKind::io, errno_text(errno));
  }
  struct statx st {};
  if (::statx(fd.get(), "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
    return fail(ErrorKind::io, errno_text(errno));
  if (!S_ISREG(st.stx_mode)) return fail(ErrorKind::io, std::string(kNotRegularFile));
  if (judge_opened(fd.get(), st, path)) return fail(ErrorKind::foreign, std::string(kForeignFile));
  return JudgedFile{std::move(fd), st};
}

std::optional<ForeignFile> judge_opened(int fd, const struct statx& st, const char* path) {
  JudgedReads* reads = t_reads;
  const auto refuse = [&](platform::OthersHand hand) {
    ForeignFile file{path,
                     file_id_text(file_meta_of(st)),
                     hand,
                     st.stx_uid,
                     st.stx_gid,
                     static_cast<mode_t>(st.stx_mode & 07777),
                     static_cast<mode_t>(st.stx_mode & S_IFMT)};
    if (reads != nullptr &&
        std::none_of(reads->refused_.begin(), reads->refused_.end(), [&](const ForeignFile& f) {
          return f.path == file.path && f.file_id == file.file_id;
        })) {
      reads->refused_.push_back(file);
    }
    return file;
  };
  if (!S_ISREG(st.stx_mode)) return refuse(platform::OthersHand::none);
  struct stat seen {};
  seen.st_dev = makedev(st.stx_dev_major, st.stx_dev_minor);
  seen.st_ino = st.stx_ino;
  seen.st_uid = st.stx_uid;
  seen.st_gid = st.stx_gid;
  seen.st_mode = st.stx_mode;
  seen.st_ctim = {st.stx_ctime.tv_sec, st.stx_ctime.tv_nsec};
  const auto acl_set = [fd] { return platform::access_acl_set(fd); };
  const platform::OthersHand hand =
      reads != nullptr ? reads->judge_(seen, acl_set) : platform::others_hand(seen, ::geteuid(), acl_set);
  if (hand == platform::OthersHand::none) return std::nullopt;
  return refuse(hand);
}

}  // namespace vigil
