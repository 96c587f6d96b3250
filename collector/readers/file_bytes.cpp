#include "collector/readers/file_bytes.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "collector/judged_open.hpp"

namespace vigil {

std::optional<std::string> read_file_bytes(const std::filesystem::path& path, std::uintmax_t cap,
                                           bool regular_only) {
  auto opened = open_judged(path.c_str(), regular_only ? FinalLink::refused : FinalLink::followed);
  if (!opened) return std::nullopt;
  const auto size = static_cast<std::uintmax_t>(opened->st.stx_size);
  if (size > cap) return std::nullopt;
  std::string bytes;
  // Sized once, so that no partial copies of the contents are left behind in freed memory; one
  // byte more, to see the end without growing.
  bytes.resize(static_cast<std::size_t>(size) + 1);
  std::size_t have = 0;
  // Read to the end rather than trusting the size seen at the open: the file may grow meanwhile.
  for (;;) {
    if (have == bytes.size()) {
      if (bytes.size() > cap) return std::nullopt;
      bytes.resize(static_cast<std::size_t>(std::min<std::uintmax_t>(bytes.size() * 2, cap + 1)));
    }
    const ssize_t got = ::read(opened->fd.get(), bytes.data() + have, bytes.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  if (have > cap) return std::nullopt;
  bytes.resize(have);
  return bytes;
}

}  // namespace vigil
