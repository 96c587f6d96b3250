// The update package's unpacker over any bytes (the package is signed, but its unpacker is the
// one part of self-update that writes what it reads): whatever it makes on the disk lies inside
// the folder it was given, and is a plain file or folder without set-id, sticky or shared write
// bits. Each input is unpacked into a fresh folder, which is removed again.
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "app/update/package.hpp"
#include "fuzz_input.hpp"

namespace {

namespace fs = std::filesystem;

// What the unpacker may leave: owner bits and read/run bits for the others, nothing more.
constexpr mode_t kAllowedBits = 0755;

// Checks every entry below `folder`. A folder's mode may keep its own entries from being read or
// removed, so each folder is opened to its owner first.
void check_tree(const fs::path& folder) {
  VIGIL_FUZZ_CHECK(::chmod(folder.c_str(), 0700) == 0);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    VIGIL_FUZZ_CHECK(::lstat(it->path().c_str(), &st) == 0);
    VIGIL_FUZZ_CHECK(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
    VIGIL_FUZZ_CHECK((st.st_mode & 07777 & ~kAllowedBits) == 0);
    if (S_ISDIR(st.st_mode)) check_tree(it->path());
  }
  VIGIL_FUZZ_CHECK(!ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  static const test::TempDir root;
  const fs::path into = root / "into";
  fs::create_directory(into);
  (void)app::update::unpack_package(fuzz::text_of(data, size), into);
  // Nothing beside the folder it was given.
  std::error_code ec;
  for (fs::directory_iterator it(root.path(), ec), end; !ec && it != end; it.increment(ec)) {
    VIGIL_FUZZ_CHECK(it->path() == into);
  }
  VIGIL_FUZZ_CHECK(!ec);
  check_tree(into);
  fs::remove_all(into, ec);
  VIGIL_FUZZ_CHECK(!ec);
  return 0;
}
