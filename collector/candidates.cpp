#include "collector/candidates.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <system_error>

#include "base/utf8.hpp"
#include "collector/file_meta.hpp"
#include "collector/readers/opencode.hpp"
#include "collector/readers/tool_table.hpp"

namespace vigil {
namespace fs = std::filesystem;
namespace {

// A folder being listed; owns its descriptor.
class DirStream {
 public:
  explicit DirStream(int fd) : dir_(fd >= 0 ? ::fdopendir(fd) : nullptr) {
    if (fd >= 0 && dir_ == nullptr) ::close(fd);
  }
  ~DirStream() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;

  bool ok() const { return dir_ != nullptr; }
  int fd() const { return ::dirfd(dir_); }
  // The next entry; none at the end, and on a read error, which ends the listing.
  const dirent* next() { return ::readdir(dir_); }

 private:
  DIR* dir_;
};

// A regular file met by the walk. Its metadata is read relative to the open folder, which spares
// the kernel a look-up of every folder on the way for every file.
struct FoundFile {
  int dir_fd;
  const char* name;
  const fs::path& dir;
  int depth;  // the walked folder's entries are depth 1

  fs::path path() const { return dir / name; }
};

unsigned char entry_type(int dir_fd, const dirent& e) {
  if (e.d_type != DT_UNKNOWN) return e.d_type;
  struct stat st {};
  if (::fstatat(dir_fd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  return S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
}

// Calls on_file for every regular file below the folder open as `fd` down to `max_depth`, in the
// order the folders list them. Links are never followed into folders nor taken as files;
// unreadable folders and entries are passed over.
template <class F>
void walk(int fd, const fs::path& dir, int depth, int max_depth, F& on_file) {
  DirStream stream(fd);
  if (!stream.ok()) return;
  while (const dirent* e = stream.next()) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    const unsigned char type = entry_type(stream.fd(), *e);
    if (type == DT_REG) {
      on_file(FoundFile{stream.fd(), e->d_name, dir, depth + 1});
    } else if (type == DT_DIR && depth + 1 < max_depth) {
      const int sub = ::openat(stream.fd(), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) walk(sub, dir / name, depth + 1, max_depth, on_file);
    }
  }
}

template <class F>
void walk(const fs::path& root, int max_depth, F&& on_file) {
  walk(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), root, 0, max_depth, on_file);
}

// Appends the file when written at or after the cutoff; `wal` is the metadata of a database's
// write-ahead log, when it has one.
void add_if_recent(std::vector<Candidate>& out, std::int64_t mtime_cutoff, Tool tool, fs::path path,
                   ReadKind kind, const FileMeta& meta, const Result<FileMeta>& wal) {
  std::int64_t mtime = meta.mtime;
  std::uint64_t size = meta.size;
  if (kind == ReadKind::Database && wal) {
    size += wal->size;
    mtime = std::max(mtime, wal->mtime);
  }
  if (mtime < mtime_cutoff) return;
  out.push_back(Candidate{std::move(path), file_id_text(meta), mtime, size, kind, tool});
}

void collect_found(std::vector<Candidate>& out, std::int64_t mtime_cutoff, Tool tool, const FoundFile& f,
                   ReadKind kind) {
  auto meta = stat_at(f.dir_fd, f.name);
  if (!meta) return;
  const auto wal = kind == ReadKind::Database ? stat_at(f.dir_fd, (std::string(f.name) + "-wal").c_str())
                                              : Result<FileMeta>(fail(ErrorKind::io, ""));
  add_if_recent(out, mtime_cutoff, tool, f.path(), kind, *meta, wal);
}

}  // namespace

std::optional<SessionFileInfo> session_file_info(const fs::path& path) {
  const std::string name = path.filename().native();
  constexpr std::string_view kExt = ".jsonl";
  if (!name.ends_with(kExt) || !is_valid_utf8(name)) return std::nullopt;

  // Components below the folder being looked at, nearest first, for the sub-agent's relative path.
  std::vector<std::string> below{name.substr(0, name.size() - kExt.size())};
  for (fs::path dir = path.parent_path(); dir.has_filename(); dir = dir.parent_path()) {
    const std::string folder = dir.filename().native();
    if (!is_valid_utf8(folder)) return std::nullopt;
    if (folder == "subagents") {
      const fs::path holder = dir.parent_path();
      if (!holder.has_filename()) return std::nullopt;
      const std::string parent = holder.filename().native();
      if (!is_valid_utf8(parent)) return std::nullopt;
      std::string id = parent + ":";
      for (auto it = below.rbegin(); it != below.rend(); ++it) {
        if (it != below.rbegin()) id += '/';
        id += *it;
      }
      std::replace(id.begin() + static_cast<std::ptrdiff_t>(parent.size()), id.end(), '\\', '/');
      return SessionFileInfo{std::move(id), parent};
    }
    if (folder == "projects") return SessionFileInfo{below.front(), std::nullopt};
    below.push_back(folder);
  }
  return std::nullopt;
}

ReadKind classify_file(Tool tool, const fs::path& path) {
  const ToolEntry& entry = tool_entry(tool);
  if (!entry.walks_roots() || entry.classify == nullptr) return ReadKind::Skip;
  const fs::path dir = path.parent_path();
  const std::string name = path.filename().native();
  return entry.classify(FoundName{dir, name, 0});
}

void collect_candidate(std::vector<Candidate>& out, std::int64_t mtime_cutoff, Tool tool,
                       const fs::path& path, ReadKind kind) {
  auto meta = stat_path(path);
  if (!meta) return;
  const auto wal = kind == ReadKind::Database ? stat_path(opencode_wal_path(path))
                                              : Result<FileMeta>(fail(ErrorKind::io, ""));
  add_if_recent(out, mtime_cutoff, tool, path, kind, *meta, wal);
}

std::vector<Candidate> find_candidates(const ToolRoots& roots, std::int64_t mtime_cutoff) {
  std::vector<Candidate> out;

  for (const ToolEntry& entry : tool_table()) {
    if (entry.classify == nullptr) continue;
    for (const fs::path& root : roots_of(roots, entry.tool)) {
      if (entry.walks_roots()) {
        std::error_code ec;
        if (fs::is_regular_file(root, ec)) {
          const ReadKind kind = classify_file(entry.tool, root);
          if (kind != ReadKind::Skip) collect_candidate(out, mtime_cutoff, entry.tool, root, kind);
          continue;
        }
      }
      for (const WalkedFolder& folder : entry.folders) {
        walk(folder.name.empty() ? root : root / folder.name, entry.walk_depth, [&](const FoundFile& f) {
          const ReadKind kind = entry.classify(FoundName{f.dir, f.name, f.depth});
          if (kind != ReadKind::Skip) collect_found(out, mtime_cutoff, entry.tool, f, kind);
        });
      }
    }
  }

  std::stable_sort(out.begin(), out.end(),
                   [](const Candidate& a, const Candidate& b) { return a.mtime > b.mtime; });
  return out;
}

}  // namespace vigil
