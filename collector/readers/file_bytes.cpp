#include "collector/readers/file_bytes.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace vigil {

namespace fs = std::filesystem;

std::optional<std::string> read_file_bytes(const fs::path& path, std::uintmax_t cap, bool regular_only) {
  std::error_code ec;
  const auto status = regular_only ? fs::symlink_status(path, ec) : fs::status(path, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  // Sized once, so that no partial copies of the contents are left behind in freed memory.
  const auto size = fs::file_size(path, ec);
  if (!ec) bytes.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(size, cap)) + 1);
  // Read through the stream rather than trusting the size seen above: the file may grow meanwhile.
  char chunk[65536];
  while (in) {
    in.read(chunk, sizeof chunk);
    const auto n = static_cast<std::size_t>(in.gcount());
    if (bytes.size() + n > cap) return std::nullopt;
    bytes.append(chunk, n);
  }
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace vigil
