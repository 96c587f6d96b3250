#pragma once
// The read state of one source file: one row of the store's `files` table. The incremental reader
// decides from it whether a file is unchanged, continues or restarts; the scan writes it back
// after each file.
#include <cstdint>
#include <string>

namespace vigil {

struct FileState {
  std::string path;          // the file's full path as text (lossy UTF-8)
  std::string tool;          // the Tool name; written with the first row, not read back by the scan
  std::string file_id;       // identity text (file_meta.hpp)
  std::uint64_t size = 0;    // line file read to its end: its size then; stopped early: 0; otherwise its size
  std::uint64_t offset = 0;  // line file: just after the last consumed line; otherwise equal to size
  std::string tail_hash;     // uncompressed line file with a non-zero offset: tail_hash at offset; else ""
  std::string parser;        // line file: the parser State's JSON text after the read; else ""

  friend bool operator==(const FileState&, const FileState&) = default;
};

}  // namespace vigil
