#include "collector/insights/file_index.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <bit>

#include "base/utf8.hpp"
#include "collector/candidates.hpp"
#include "collector/each_row.hpp"
#include "collector/insights/input.hpp"

namespace vigil {
namespace {

constexpr std::size_t kRolloutIdBytes = 36;
constexpr std::string_view kClaudeCode = "claude_code";
constexpr std::string_view kTranscriptExt = ".jsonl";

std::string_view file_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The text after its last "\" or ":", and with `slash` after its last "/" too.
std::string_view after_last_separator(std::string_view text, bool slash) {
  std::size_t at = text.size();
  for (; at > 0; --at) {
    const char c = text[at - 1];
    if (c == '\\' || c == ':' || (slash && c == '/')) break;
  }
  return text.substr(at);
}

// Another tool's id from its file name, unchecked: the name before its first ".", a Codex
// rollout's id tail cut out.
std::string_view plain_id(std::string_view name) {
  std::string_view rest = name.substr(0, name.find('.'));
  if (rest.size() > kRolloutIdBytes && rest[rest.size() - kRolloutIdBytes - 1] == '-') {
    rest.remove_prefix(rest.size() - kRolloutIdBytes);
  }
  return rest;
}

// The part of a session id that the file's name alone gives, worked out without the id. A file
// stands for a session only when this equals `id_tail` of the session's id. Claude Code: the
// name's stem after its last "\" or ":" (a sub-agent's id ends in its file's stem, with "\" turned
// into "/" and its parent before a ":"); the other tools: the whole id.
std::string_view name_tail(std::string_view tool, std::string_view path) {
  const std::string_view name = file_name(path);
  if (tool == kClaudeCode) {
    const std::string_view stem =
        name.ends_with(kTranscriptExt) ? name.substr(0, name.size() - kTranscriptExt.size()) : name;
    return after_last_separator(stem, false);
  }
  return plain_id(name);
}

std::string_view id_tail(std::string_view tool, std::string_view session_id) {
  return tool == kClaudeCode ? after_last_separator(session_id, true) : session_id;
}

std::uint64_t tail_hash(std::string_view tool, std::string_view tail) {
  return TextPairHash{}(TextPairRef{tool, tail});
}

}  // namespace

std::optional<std::string> session_id_of_file(std::string_view tool, std::string_view path) {
  if (tool == kClaudeCode) {
    auto info = session_file_info_of_text(path);
    if (!info) {
      return std::nullopt;
    }
    return std::move(info->session_id);
  }
  const std::string_view name = file_name(path);
  if (!is_valid_utf8(name)) {
    return std::nullopt;
  }
  return std::string(plain_id(name));
}

SessionFileIndex SessionFileIndex::read(SQLite::Database& db) {
  SessionFileIndex index;
  std::vector<std::uint64_t> hashes;
  try {
    each_row(db, "tool, path", "FROM files", [&](RowValues row) {
      const auto tool = value_text(row[0]);
      const auto path = value_text(row[1]);
      if (!tool || !path || index.files_.size() >= kEmpty / 2) return;
      hashes.push_back(tail_hash(*tool, name_tail(*tool, *path)));
      index.files_.push_back(File{std::string(*tool), index.paths_.size(), path->size()});
      index.paths_.append(*path);
    });
  } catch (const SQLite::Exception&) {
    // An unreadable table gives what was read so far: the views then show fewer titles.
  }
  index.slots_.resize(std::bit_ceil(std::max<std::size_t>(2 * hashes.size(), 1)));
  const std::size_t mask = index.slots_.size() - 1;
  for (std::uint32_t file = 0; file < hashes.size(); ++file) {
    std::size_t at = hashes[file] & mask;
    while (index.slots_[at].file != kEmpty) at = (at + 1) & mask;
    index.slots_[at] = Slot{hashes[file], file};
  }
  return index;
}

bool SessionFileIndex::stands_for(const File& file, std::string_view session_id) const {
  const std::string_view path = path_of(file);
  if (file.tool == kClaudeCode) {
    return session_id_of_file(file.tool, path) == session_id;
  }
  // As session_id_of_file gives it, without a copy.
  const std::string_view name = file_name(path);
  return plain_id(name) == session_id && is_valid_utf8(name);
}

std::optional<std::string_view> SessionFileIndex::find(std::string_view tool,
                                                       std::string_view session_id) const {
  if (slots_.empty()) return std::nullopt;
  const std::uint64_t hash = tail_hash(tool, id_tail(tool, session_id));
  const std::size_t mask = slots_.size() - 1;
  std::optional<std::string_view> found;
  // Files of one hash come in the table's order, so the last that stands for the session is kept.
  for (std::size_t at = hash & mask; slots_[at].file != kEmpty; at = (at + 1) & mask) {
    if (slots_[at].hash != hash) continue;
    const File& file = files_[slots_[at].file];
    if (file.tool == tool && stands_for(file, session_id)) {
      found = path_of(file);
    }
  }
  return found;
}

}  // namespace vigil
