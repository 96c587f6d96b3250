#include "app/update/install.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/update/package.hpp"
#include "platform/folder_swap.hpp"
#include "platform/others_hand.hpp"

namespace vigil::app::update {
namespace {

namespace fs = std::filesystem;

// A marker lists a few files; anything near this size is not one.
constexpr std::size_t kMarkerLimit = 1 << 20;

constexpr std::string_view kStagingInfix = ".update-";
constexpr std::size_t kStagingSuffix = 6;  // mkdtemp's XXXXXX

// ".<folder>.update-", the start of every staging folder's name beside `installed`.
std::string staging_prefix(const fs::path& installed) {
  return "." + installed.filename().string() + std::string(kStagingInfix);
}

// A fresh folder beside the installed one, removed again unless released.
class StagingFolder {
 public:
  static Result<StagingFolder> create(const fs::path& installed) {
    std::string pattern = (installed.parent_path() / (staging_prefix(installed) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return fail(ErrorKind::io, "The new version could not be unpacked beside " + installed.string() + ".");
    }
    return StagingFolder(pattern);
  }
  StagingFolder(StagingFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  StagingFolder& operator=(StagingFolder&&) = delete;
  ~StagingFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

bool staging_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + kStagingSuffix) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// A folder (not a link to one) that this user owns.
bool own_folder(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// What a marker lists: its files, and its folders with every folder above a listed name.
struct Listing {
  std::set<std::string> files;
  std::set<std::string> folders;

  void add_folders_above(std::string_view name) {
    for (auto slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1)) {
      folders.emplace(name.substr(0, slash));
    }
  }
};

// A listed name: relative, with no empty, "." or ".." part.
bool plain_relative_name(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const auto part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == name.size()) return true;
    start = end + 1;
  }
}

// What a check could not read: the path it stopped at.
struct Unreadable {
  fs::path path;
};
template <class T>
using Read = std::expected<T, Unreadable>;

std::unexpected<Unreadable> unreadable(const fs::path& path) {
  return std::unexpected(Unreadable{path});
}

// A marker that cannot be opened, is too long to be one or names what no package holds cannot be
// read as a marker.
Read<Listing> read_marker(const fs::path& folder, const fs::path& executable_name) {
  const fs::path marker = folder / kInstallMarker;
  std::ifstream in(marker, std::ios::binary);
  if (!in) return unreadable(marker);
  std::string text(kMarkerLimit + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad() || static_cast<std::size_t>(in.gcount()) > kMarkerLimit) return unreadable(marker);
  text.resize(static_cast<std::size_t>(in.gcount()));

  Listing listing;
  if (text.empty()) {
    listing.files = {executable_name.string(), std::string(kDesktopLibrary)};
    return listing;
  }
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (line.empty()) continue;
    const bool folder_line = line.ends_with('/');
    if (folder_line) line.remove_suffix(1);
    if (!plain_relative_name(line) || line.find('\0') != std::string_view::npos) return unreadable(marker);
    listing.add_folders_above(line);
    (folder_line ? listing.folders : listing.files).emplace(line);
  }
  return listing;
}

// The entries of `folder`, sorted by name.
Read<std::vector<fs::path>> sorted_entries(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) return unreadable(folder);
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The first entry below `folder` (whose name below the root is `prefix`) that `listing` does not
// name; the root's own marker is not an entry of the package's.
Read<std::optional<std::string>> first_unlisted(const fs::path& folder, const std::string& prefix,
                                                const Listing& listing) {
  VIGIL_TRY_ASSIGN(const auto entries, sorted_entries(folder));
  std::error_code ec;
  for (const auto& entry : entries) {
    const std::string name = prefix + entry.filename().string();
    if (prefix.empty() && name == kInstallMarker) continue;
    const auto status = fs::symlink_status(entry, ec);
    if (ec) return unreadable(entry);
    if (fs::is_directory(status)) {
      if (!listing.folders.contains(name)) return name;
      VIGIL_TRY_ASSIGN(auto inner, first_unlisted(entry, name + "/", listing));
      if (inner) return inner;
    } else if (!listing.files.contains(name)) {
      return name;
    }
  }
  return std::nullopt;
}

Read<std::optional<std::string>> unlisted_entry(const fs::path& folder, const fs::path& executable_name) {
  VIGIL_TRY_ASSIGN(const Listing listing, read_marker(folder, executable_name));
  return first_unlisted(folder, "", listing);
}

// The first entry below `folder` (by name, a folder before what it holds, links not followed)
// that another user owns.
Read<std::optional<fs::path>> first_not_owned(const fs::path& folder) {
  VIGIL_TRY_ASSIGN(const auto entries, sorted_entries(folder));
  for (const auto& entry : entries) {
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) return unreadable(entry);
    if (st.st_uid != ::geteuid()) return entry;
    if (S_ISDIR(st.st_mode)) {
      VIGIL_TRY_ASSIGN(auto inner, first_not_owned(entry));
      if (inner) return inner;
    }
  }
  return std::nullopt;
}

bool plain_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

Status check_layout(const fs::path& staged, const fs::path& executable_name) {
  const fs::path program = staged / executable_name;
  std::error_code ec;
  const auto perms = fs::symlink_status(program, ec).permissions();
  if (!plain_file(program) || (perms & fs::perms::owner_exec) == fs::perms::none) {
    return fail(ErrorKind::invalid_input, "The package holds no program " + executable_name.string() + ".");
  }
  if (!plain_file(staged / kInstallMarker)) {
    return fail(ErrorKind::invalid_input, "The package is not an installation folder.");
  }
  // Its marker must list all it holds, or the next update would refuse its own files.
  const auto unlisted = unlisted_entry(staged, executable_name);
  if (!unlisted) return fail(ErrorKind::invalid_input, "The package's install marker cannot be read.");
  if (*unlisted) {
    return fail(ErrorKind::invalid_input,
                "The package holds " + **unlisted + ", which its marker does not list.");
  }
  return {};
}

void remove_stale_staging(const fs::path& installed) {
  const std::string prefix = staging_prefix(installed);
  std::error_code ec;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(installed.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (staging_name(it->path().filename().string(), prefix) && own_folder(it->path())) {
      stale.push_back(it->path());
    }
  }
  for (const auto& path : stale) fs::remove_all(path, ec);
}

}  // namespace

Result<InstallTarget> install_target(const fs::path& running_executable) {
  const fs::path folder = running_executable.parent_path();
  if (folder.empty() || folder == folder.root_path() || running_executable.filename().empty()) {
    return fail(ErrorKind::not_found, "The program does not run from an installation folder.");
  }
  if (!plain_file(folder / kInstallMarker)) {
    return fail(ErrorKind::not_found, folder.string() + " was not installed from an update package.");
  }
  return InstallTarget{folder, folder / running_executable.filename()};
}

Result<std::optional<std::string>> foreign_entry(const InstallTarget& target) {
  auto found = unlisted_entry(target.folder, target.executable.filename());
  if (!found) return fail(ErrorKind::io, found.error().path.string() + " cannot be read.");
  return *std::move(found);
}

std::optional<Refusal> refusal(const InstallTarget& target) {
  const fs::path& folder = target.folder;
  const fs::path parent = folder.parent_path();
  using Why = Refusal::Why;
  struct stat own {};
  struct stat above {};
  if (::lstat(folder.c_str(), &own) != 0) return Refusal{Why::unreadable, folder, {}};
  if (::stat(parent.c_str(), &above) != 0) return Refusal{Why::unreadable, parent, {}};
  // The running program's folder is never a link (the kernel names it by its real path), so one
  // there now was put in its place: a swap would replace the link, not the folder Vigil runs from.
  if (S_ISLNK(own.st_mode)) return Refusal{Why::linked_folder, folder, {}};
  if (!S_ISDIR(own.st_mode)) return Refusal{Why::unreadable, folder, {}};
  const uid_t user = ::geteuid();
  if (own.st_uid != user) return Refusal{Why::not_owned, folder, {}};
  // Who else may change the parent or the folder, by the rule read_owned_file holds the status
  // line's hook file and its folders to. The parent's owner may rename the folder away and put
  // another in its place, whatever the parent's mode says (the sticky bit binds everyone but the
  // owner of the folder it is set on); root may do so anyway. In a parent others may write, only
  // its sticky bit keeps them from renaming ours away.
  switch (platform::others_hand(above, user, [&parent] { return platform::access_acl_set(parent); })) {
    case platform::OthersHand::owner:
      return Refusal{Why::not_owned_parent, parent, {}};
    case platform::OthersHand::writer:
      return Refusal{above.st_uid == user ? Why::shared_parent : Why::open_root_parent, parent, {}};
    case platform::OthersHand::none:
      break;
  }
  // Names others add to a sticky folder are entries of theirs, refused below.
  if (platform::others_hand(own, user, [&folder] { return platform::access_acl_set(folder); }) !=
      platform::OthersHand::none)
    return Refusal{Why::shared_folder, folder, {}};
  // The new version is unpacked beside the old one and the two trade places there; the old one's
  // files are removed from it afterwards. A parent of root's (as /opt) is safe, but only root may
  // do that in it.
  if (!platform::folder_writable(parent)) return Refusal{Why::unwritable_parent, parent, {}};
  if (!platform::folder_writable(folder)) return Refusal{Why::unwritable_folder, folder, {}};
  const auto not_owned = first_not_owned(folder);
  if (!not_owned) return Refusal{Why::unreadable, not_owned.error().path, {}};
  if (*not_owned) return Refusal{Why::not_owned, **not_owned, {}};
  const auto foreign = unlisted_entry(folder, target.executable.filename());
  if (!foreign) return Refusal{Why::unreadable, foreign.error().path, {}};
  if (*foreign) return Refusal{Why::foreign_entry, folder, **foreign};
  return std::nullopt;
}

Status install_package(const InstallTarget& target, std::string_view package) {
  remove_stale_staging(target.folder);
  VIGIL_TRY_ASSIGN(StagingFolder staged, StagingFolder::create(target.folder));
  // mkdtemp makes the folder private; the new folder is as open as the one it replaces, but never
  // to writers other than its owner.
  std::error_code ec;
  fs::permissions(staged.path(),
                  fs::status(target.folder, ec).permissions() & fs::perms::mask & ~fs::perms::group_write &
                      ~fs::perms::others_write,
                  ec);
  VIGIL_TRY(unpack_package(package, staged.path()));
  VIGIL_TRY(check_layout(staged.path(), target.executable.filename()));
  VIGIL_TRY(platform::sync_tree(staged.path()));
  // Checked again right before the swap: a file the user put there during the download would
  // otherwise go with the old folder, and a folder opened to others meanwhile stay open.
  if (refusal(target)) {
    return fail(ErrorKind::invalid_input, "Vigil may not replace " + target.folder.string() + ".");
  }
  VIGIL_TRY(platform::exchange_folders(staged.path(), target.folder));
  // The staging name now holds the old folder, which the staging folder's end removes.
  return {};
}

}  // namespace vigil::app::update
