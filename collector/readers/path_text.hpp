#pragma once
// Parts of a path as text, the way the tool readers name sessions and recognise their files: a
// name that is not valid UTF-8 has no text.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace vigil {

// `dir / name` as text, for a name without separators (a folder entry's): the walks join every
// entry this way, since a std::filesystem::path splits itself into components whenever it is built.
inline std::string join_path_text(std::string_view dir, std::string_view name) {
  std::string text;
  text.reserve(dir.size() + 1 + name.size());
  text = dir;
  if (!text.empty() && text.back() != '/') text += '/';
  text += name;
  return text;
}

// The last component, when it is valid UTF-8.
std::optional<std::string> file_name_text(const std::filesystem::path& path);
// The last component without its extension, when it is valid UTF-8.
std::optional<std::string> file_stem_text(const std::filesystem::path& path);
// The extension without its dot ("" when there is none), as raw bytes.
std::string extension_bytes(const std::filesystem::path& path);
// The name of the folder `levels` steps up (1: the folder holding the file), when the path has
// one and it is valid UTF-8.
std::optional<std::string> ancestor_name(const std::filesystem::path& path, int levels);

}  // namespace vigil
