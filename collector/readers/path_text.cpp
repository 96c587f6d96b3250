/*
 * Turns path components into text for the readers: a name counts only when it is non-empty and
 * valid UTF-8, while an extension stays raw bytes.
 */
#include "collector/readers/path_text.hpp"

namespace vigil {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> text_of(const fs::path& part) {
  const std::string& bytes = part.native();
  if (bytes.empty() || !is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<std::string> file_name_text(const fs::path& path) {
  return text_of(path.filename());
}

std::optional<std::string> file_stem_text(const fs::path& path) {
  return text_of(path.stem());
}

std::string extension_bytes(const fs::path& path) {
  std::string ext = path.extension().native();
  // Drops the leading dot, so "log.jsonl.gz" gives "gz".
  if (!ext.empty()) ext.erase(0, 1);
  return ext;
}

std::optional<std::string> ancestor_name(const fs::path& path, int levels) {
  fs::path p = path;
  for (int i = 0; i < levels; ++i) {
    // Stops at a path with no parent or whose parent is itself. For example, "/a/b/c.json" at
    // level 1 gives "b", and at level 3 gives none, since "/" has no name.
    if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
    p = p.parent_path();
  }
  return text_of(p.filename());
}

}  // namespace vigil
