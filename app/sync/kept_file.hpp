#pragma once
// Keeping a file that Vigil can't use beside it before something replaces it, so that what it held
// still exists somewhere. Each file kept gets a name of its own: `kept` itself for the first, then
// `kept`.1, `kept`.2, … (settings.json.bad, settings.json.bad.1, …), the first free one.
//
// - A kept copy is never written through a link and never replaces what is at a kept name: a name
//   taken by anything (a file, a link, dangling or not, a folder) is passed over, and what a link
//   there leads to is never touched.
// - At most kKeptFiles names are used, so that a file spoilt again at every start can't fill the
//   disk. The first ones are never given up, as the first file kept may hold the only record of
//   the user's sign-in: once every name is taken, the last name holds the newest file kept, each
//   one after it replacing the one there in a single rename, so that the file kept there stays
//   until the new one has its name, a failure included (a link there is replaced itself; a folder
//   there is left alone, and then nothing more can be kept).
// - Failures are io errors whose message names the file that failed and says the system's
//   sentence: the kept name that could not be given, the new file that keep_bytes writes first, or
//   the file that keep_by_moving was to move when it is gone.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vigil::app {

inline constexpr int kKeptFiles = 8;

// The kept name of the given number: `kept` for 0, else `kept`.<index>.
std::string kept_name(std::string_view kept, int index);

// Writes `bytes` to a new file, readable and writable by its owner alone, and gives it the first
// free kept name in `dir` once it holds them all (platform/temporary_copy.hpp: never through a
// link, and over what has the name only at the last, as above), on the disk with that name before
// the call returns. Answers the name it got.
Result<std::string> keep_bytes(const std::filesystem::path& dir, std::string_view kept,
                               std::string_view bytes);

// Moves `file` in `dir` itself (whatever it is but a folder: a link stays a link) to the first free
// kept name, without reading it: for a file too large to copy or that the disk fails to read. A
// regular file of this user's is narrowed to its owner alone. Answers the name it got.
Result<std::string> keep_by_moving(const std::filesystem::path& dir, std::string_view file,
                                   std::string_view kept);

}  // namespace vigil::app
