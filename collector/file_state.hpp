#pragma once
// The read state of one source file: one row of the store's `files` table. The incremental reader
// decides from it whether a file is unchanged, continues or restarts; the scan writes it back
// after each file.
#include <cstdint>
#include <string>

namespace vigil {

struct FileState {
  std::string file_id;    // identity of the file when it was read ("c" + creation time)
  std::int64_t size = 0;  // size at a read that reached the end, 0 when the read stopped early
  std::int64_t offset = 0;
  std::string tail_hash;  // hash of the bytes before `offset`, empty when there are none
  std::string parser;     // the parser State as JSON text, empty for whole files

  friend bool operator==(const FileState&, const FileState&) = default;
};

}  // namespace vigil
