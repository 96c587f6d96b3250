#pragma once
// The one way the collector opens what the assistants wrote: their session files, the files the
// readers read beside them, the account files, and (through judged_sqlite.hpp) their databases. A
// file is read as the user's only when the descriptor that is read passes the rule of
// platform/others_hand.hpp, judged for this process's effective uid: it belongs to the user or to
// root, and no other user may write to it (the write bit of a group that holds no one but the user
// and root passes, while no access control list is set). The judgement is made on that
// descriptor, each time the file is opened, never on its path beforehand:
// whatever led there (a folder below a transcript folder that others may write to, a link of the
// user's into a folder of another user's, who may swap what it holds), what is read is what was
// judged.
//
// A refused file's open fails with ErrorKind::foreign, so its reader reads nothing of it, and the
// file is noted, once, in the JudgedReads open on the thread: the scan's, whose caller names it in
// the log.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/others_hand.hpp"
#include "platform/unique_fd.hpp"

namespace vigil {

// A file left unread as the user's, as the log names it.
struct ForeignFile {
  std::string path;
  std::string file_id;  // its identity (file_meta.hpp): another file at the same name has another
  platform::OthersHand hand = platform::OthersHand::owner;  // owner or writer
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;  // permission bits
  // What stands at the name (its S_IFMT bits): anything but a regular file (a named pipe, a
  // socket) is refused whoever's it is, and then `hand` tells nothing.
  mode_t type = S_IFREG;

  friend bool operator==(const ForeignFile&, const ForeignFile&) = default;
};

// The message of the ErrorKind::foreign error that a refused file gives.
inline constexpr std::string_view kForeignFile = "another user could have written it";
inline constexpr std::string_view kNotRegularFile = "not a regular file";

// While one lives, the judged opens on its thread share its judge (platform::HandJudge), so that a
// group's members are looked up once for all of them rather than through the whole user database
// at every file, and note there the files they refuse. The scan opens one around its reads, and a
// view around the many files it reads; an open without one judges on its own and notes nothing.
// They nest: the innermost is the one used. Kept per thread rather than handed down: SQLite opens
// a database's files itself, where no argument of ours reaches (judged_sqlite.hpp), and the
// readers are called through the tool table's plain function pointers.
class JudgedReads {
 public:
  // Judges for `user`: this process's effective uid unless a test says otherwise.
  explicit JudgedReads(uid_t user = ::geteuid());
  ~JudgedReads();
  JudgedReads(const JudgedReads&) = delete;
  JudgedReads& operator=(const JudgedReads&) = delete;

  // The files refused while it lived, each path and identity once, in the order met.
  const std::vector<ForeignFile>& refused() const { return refused_; }

 private:
  friend std::optional<ForeignFile> judge_opened(int fd, const struct statx& st, const char* path);

  JudgedReads* outer_;
  platform::HandJudge judge_;
  std::vector<ForeignFile> refused_;
};

// Whether a symbolic link at the path's last component is followed.
enum class FinalLink { refused, followed };

// An open file and what statx found on its descriptor (STATX_BASIC_STATS and STATX_BTIME, as far
// as the file system gives them).
struct JudgedFile {
  platform::UniqueFd fd;
  struct statx st;
};

// Opens the file at `path` to read (without waiting on a named pipe, and never as the process's
// terminal) and judges the descriptor. Fails with ErrorKind::foreign (kForeignFile) when the file
// is refused; with ErrorKind::io and kNotRegularFile when it is no regular file (a final link, with
// FinalLink::refused, among them); else with ErrorKind::io and the system's text.
Result<JudgedFile> open_judged(const char* path, FinalLink link);

// The judgement of a file that someone else (SQLite) opened from `path` as `fd`, on which statx
// found `st`: none when it may be read as the user's, else the refusal, noted in the thread's
// JudgedReads. Anything but a regular file is refused, whoever's it is: a named pipe or a socket
// holds nothing of the user's, and whoever holds its other end decides when a read of it ends. `fd`
// is asked only of a regular file: -1 for what refused the open itself (a socket), found by the
// statx of its path.
std::optional<ForeignFile> judge_opened(int fd, const struct statx& st, const char* path);

}  // namespace vigil
