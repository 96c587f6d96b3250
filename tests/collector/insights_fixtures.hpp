#pragma once
// Small fixture files for the insights tests, written into a fresh temporary folder per test
// (test::TempDir, test::write_file).
#include <zstd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace vigil::testing {

// One JSONL text from lines.
inline std::string jsonl(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

inline std::string zstd_compress(std::string_view bytes) {
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
  if (ZSTD_isError(n)) {
    throw std::runtime_error(ZSTD_getErrorName(n));
  }
  out.resize(n);
  return out;
}

// Moves the file's modification time, so tests order files without waiting.
inline void set_mtime(const std::filesystem::path& path, std::chrono::seconds since_now) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() + since_now);
}

}  // namespace vigil::testing
