#pragma once
// The files behind sessions: which stored transcript a (tool, session id) stands for.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace SQLite {
class Database;
}

namespace vigil {

// The session id a stored file stands for: the Claude Code transcript's session (sub-agents as
// "parent:relative/path"), or for other tools the file name before its first "." with a Codex
// rollout's 36-byte id tail cut out. None for a name that is not UTF-8 or not a transcript.
std::optional<std::string> session_id_of_file(std::string_view tool, std::string_view path);

// Every file the scan read, found by its session. A view job looks up the sessions it shows (a
// page of fifty, or every session for a search), so the index works out a file's session id only
// when it is asked for one that the file's name could stand for, instead of for every stored file
// up front, which cost a list a twelfth of its time.
class SessionFileIndex {
 public:
  SessionFileIndex() = default;
  // From the store's `files` table over a read-only connection. Never fails: what cannot be read
  // is left out.
  static SessionFileIndex read(SQLite::Database& db);

  // The session's file; of several files that stand for it, the one the table lists last. None
  // when none does. Valid while the index lives.
  std::optional<std::string_view> find(std::string_view tool, std::string_view session_id) const;

 private:
  struct File {
    std::string tool;
    std::size_t path_at = 0;  // in paths_
    std::size_t path_size = 0;
  };
  bool stands_for(const File& file, std::string_view session_id) const;

  static constexpr std::uint32_t kEmpty = UINT32_MAX;  // a slot without a file
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t file = kEmpty;
  };

  std::string_view path_of(const File& file) const { return {paths_.data() + file.path_at, file.path_size}; }

  std::vector<File> files_;  // in the table's order
  std::string paths_;        // every file's path, one after another: one allocation, not one each
  // Open addressing by the hash of the tool and the part of the id the name gives: a search looks
  // up every session, and a binary search's steps each missed the cache. Files of one hash lie
  // along the probe sequence in the table's order. At most half full; a power of two long.
  std::vector<Slot> slots_;
};

}  // namespace vigil
