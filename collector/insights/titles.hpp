#pragma once
// Session titles and the files behind sessions. Titles are not stored: they come from the session
// file (a custom title, an AI-written title or a summary the tool wrote, a sub-agent's
// description, the Codex thread name, or else the first usable prompt near the start) and are
// remembered per file for as long as the file keeps its size and modification time.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "collector/insights/file_index.hpp"
#include "collector/insights/input.hpp"

namespace vigil {

class TitleLineParser;

// Codex thread id → the name the user gave the thread.
using ThreadNames = std::unordered_map<std::string, std::string>;

inline constexpr std::size_t kMaxTitleChars = 80;

// The thread names of every Codex home's "session_index.jsonl"; later lines and homes win. An index
// another user has a hand in is not read (judged_open.hpp).
ThreadNames codex_thread_names(const std::vector<std::filesystem::path>& codex_homes);

// One line of that index: its top-level "id" and "thread_name" members, each when it is a text (of
// duplicate members the last); none when the line is not one JSON value nested at most
// insights::kMaxJsonDepth deep. What parsing the line whole and asking for the members gives, but
// without building the line's value.
struct ThreadIndexLine {
  std::optional<std::string> id;
  std::optional<std::string> thread_name;
};
std::optional<ThreadIndexLine> read_thread_index_line(std::string_view line);

// How many files' titles a TitleCache keeps by default. A search looks up the title of every
// listed session in turn, so a memory smaller than the history forgets each title before the next
// search needs it and every search reads every file again; this covers a long history of session
// files at some tens of MiB at most.
inline constexpr std::size_t kTitleCacheEntries = 100'000;

// Titles by file, valid while the file keeps its size and modification time. Shared by the view
// jobs; the lock is held only to look up and to store, never while files are read. It keeps the
// `capacity` files used most recently (looked up or stored) and forgets the others.
class TitleCache {
 public:
  struct Entry {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::optional<std::string> title;
  };
  explicit TitleCache(std::size_t capacity = kTitleCacheEntries);

  std::optional<Entry> find(const std::string& path);
  void store(const std::string& path, Entry entry);
  std::size_t size() const;

 private:
  using Item = std::pair<std::string, Entry>;
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::list<Item> order_;                                                    // most recently used first
  std::unordered_map<std::string_view, std::list<Item>::iterator> entries_;  // keys view into order_
};

// The session's title, at most 80 characters plus "…", on one line; none for tools other than
// claude_code and codex, and for a file whose metadata cannot be read (nothing is cached then).
// The files are opened judged (judged_open.hpp): nothing is read of one another user has a hand in.
std::optional<std::string> session_title(TitleCache& cache, std::string_view tool,
                                         std::string_view session_id, const std::string& file,
                                         const ThreadNames& thread_names);
// The same with the thread names read only when a Codex title has to be worked out anew, and the
// lines read with the caller's parser.
std::optional<std::string> session_title_on_demand(TitleCache& cache, std::string_view tool,
                                                   std::string_view session_id, const std::string& file,
                                                   const std::function<const ThreadNames&()>& thread_names,
                                                   TitleLineParser& parser);

// The text trimmed, unless it is then empty or starts with "<" (a command tag) or "Caveat:".
std::optional<std::string> clean_title(std::string_view text);

// Whether the line contains the literal as a plain substring.
bool contains_literal(std::string_view line, std::string_view literal);

}  // namespace vigil
