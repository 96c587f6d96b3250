#include "collector/candidates.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <system_error>

#include "base/utf8.hpp"
#include "collector/file_meta.hpp"
#include "collector/readers/opencode.hpp"
#include "collector/readers/tool_table.hpp"

namespace vigil {
namespace fs = std::filesystem;
namespace {

// A folder being listed; owns its descriptor. It reads the entries with getdents64 itself:
// fdopendir would first ask for the descriptor's flags and set close-on-exec again, two system
// calls per folder that were a quarter of all a re-scan with nothing new makes.
class DirStream {
 public:
  explicit DirStream(int fd) : fd_(fd) {}
  ~DirStream() {
    if (fd_ >= 0) ::close(fd_);
  }
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The next entry; none at the end, and on a read error, which ends the listing.
  const dirent64* next() {
    if (at_ == filled_) {
      if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
      const ssize_t n = ::getdents64(fd_, buffer_.get(), kBufferSize);
      if (n <= 0) return nullptr;
      at_ = 0;
      filled_ = static_cast<std::size_t>(n);
    }
    const auto* e = reinterpret_cast<const dirent64*>(buffer_.get() + at_);
    at_ += e->d_reclen;
    return e;
  }

 private:
  static constexpr std::size_t kBufferSize = 32768;  // what readdir uses
  int fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t at_ = 0;
  std::size_t filled_ = 0;
};

// A regular file met by the walk. Its metadata is read relative to the open folder, which spares
// the kernel a look-up of every folder on the way for every file.
struct FoundFile {
  int dir_fd;
  const char* name;
  const std::string& dir;
  int depth;  // the walked folder's entries are depth 1

  std::string path() const { return join_path_text(dir, name); }
};

unsigned char entry_type(int dir_fd, const dirent64& e) {
  if (e.d_type != DT_UNKNOWN) return e.d_type;
  struct stat st {};
  if (::fstatat(dir_fd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  return S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
}

// Calls on_file for every regular file below the folder open as `fd` down to `max_depth`, in the
// order the folders list them. Links are never followed into folders nor taken as files;
// unreadable folders and entries are passed over.
template <class F>
void walk(int fd, const std::string& dir, int depth, int max_depth, F& on_file) {
  DirStream stream(fd);
  if (!stream.ok()) return;
  while (const dirent64* e = stream.next()) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    const unsigned char type = entry_type(stream.fd(), *e);
    if (type == DT_REG) {
      on_file(FoundFile{stream.fd(), e->d_name, dir, depth + 1});
    } else if (type == DT_DIR && depth + 1 < max_depth) {
      const int sub = ::openat(stream.fd(), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) walk(sub, join_path_text(dir, name), depth + 1, max_depth, on_file);
    }
  }
}

template <class F>
void walk(const fs::path& root, int max_depth, F&& on_file) {
  walk(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), root.native(), 0, max_depth, on_file);
}

// Appends the file when written at or after the cutoff; `wal` is the metadata of a database's
// write-ahead log, when it has one.
void add_if_recent(std::vector<Candidate>& out, std::int64_t mtime_cutoff, Tool tool, std::string path,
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
  return session_file_info_of_text(path.native());
}

std::optional<SessionFileInfo> session_file_info_of_text(std::string_view text) {
  // Worked on the path's text: the views index every stored transcript on each call, and a
  // std::filesystem::path per folder level cost more than the rest of that. Components are split
  // at "/" with empty ones (repeated separators) passed over, as the path's own parsing does.
  const std::size_t slash = text.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  constexpr std::string_view kExt = ".jsonl";
  if (!name.ends_with(kExt) || !is_valid_utf8(name)) return std::nullopt;

  // The folder component that ends just before `end`, and where it begins; empty at the top.
  const auto folder_before = [&](std::size_t end, std::size_t& begin) {
    while (end > 0 && text[end - 1] == '/') --end;
    const std::size_t sep = end == 0 ? std::string_view::npos : text.rfind('/', end - 1);
    begin = sep == std::string_view::npos ? 0 : sep + 1;
    return text.substr(begin, end - begin);
  };
  const std::string_view stem = name.substr(0, name.size() - kExt.size());
  std::size_t below_begin = slash == std::string_view::npos ? 0 : slash + 1;  // where `below` starts
  std::size_t end = slash == std::string_view::npos ? 0 : slash;
  for (std::size_t begin = 0;; end = begin) {
    const std::string_view folder = folder_before(end, begin);
    if (folder.empty()) return std::nullopt;
    if (!is_valid_utf8(folder)) return std::nullopt;
    if (folder == "subagents") {
      std::size_t holder_begin = 0;
      const std::string_view parent = folder_before(begin, holder_begin);
      if (parent.empty() || !is_valid_utf8(parent)) return std::nullopt;
      // The components below "subagents", one "/" between each, the extension dropped.
      std::string id(parent);
      id += ':';
      const std::string_view rest = text.substr(below_begin, text.size() - kExt.size() - below_begin);
      bool separator = false;
      for (const char c : rest) {
        if (c == '/') {
          separator = true;
          continue;
        }
        if (separator) id += '/';
        separator = false;
        id += c == '\\' ? '/' : c;
      }
      return SessionFileInfo{std::move(id), std::string(parent)};
    }
    if (folder == "projects") return SessionFileInfo{std::string(stem), std::nullopt};
    below_begin = begin;
  }
}

ReadKind classify_file(Tool tool, const fs::path& path) {
  const ToolEntry& entry = tool_entry(tool);
  if (!entry.walks_roots() || entry.classify == nullptr) return ReadKind::Skip;
  const fs::path dir = path.parent_path();
  const std::string name = path.filename().native();
  return entry.classify(FoundName{dir.native(), name, 0});
}

void collect_candidate(std::vector<Candidate>& out, std::int64_t mtime_cutoff, Tool tool,
                       const fs::path& path, ReadKind kind) {
  auto meta = stat_path(path);
  if (!meta) return;
  const auto wal = kind == ReadKind::Database ? stat_path(opencode_wal_path(path))
                                              : Result<FileMeta>(fail(ErrorKind::io, ""));
  add_if_recent(out, mtime_cutoff, tool, path.native(), kind, *meta, wal);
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

  // Sorted as positions, then moved once into place: moving candidates (a path and a text each)
  // through the merge sort cost more than the rest of finding them.
  std::vector<std::uint32_t> order(out.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return out[a].mtime > out[b].mtime; });
  std::vector<Candidate> sorted;
  sorted.reserve(out.size());
  for (const std::uint32_t i : order) sorted.push_back(std::move(out[i]));
  return sorted;
}

}  // namespace vigil
