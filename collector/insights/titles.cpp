#include "collector/insights/titles.hpp"

#include <simdjson.h>
#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/json_parse.hpp"
#include "collector/insights/json_line.hpp"
#include "collector/insights/session_file.hpp"
#include "collector/insights/text.hpp"
#include "collector/insights/title_lines.hpp"

namespace vigil {
namespace {

constexpr std::size_t kHeadLines = 400;

// One line of Codex's thread index read as parse_json_line and text_member read it (the same
// lexer, the same depth limit, the last of duplicate members), keeping only the two members
// instead of building the line's value. It decides the lines that simdjson refuses.
class ThreadIndexSax final : public nlohmann::json_sax<Json> {
 public:
  ThreadIndexLine take() { return {std::move(id_), std::move(name_)}; }

  bool null() override { return other_value(); }
  bool boolean(bool /*value*/) override { return other_value(); }
  bool number_integer(number_integer_t /*value*/) override { return other_value(); }
  bool number_unsigned(number_unsigned_t /*value*/) override { return other_value(); }
  bool number_float(number_float_t /*value*/, const string_t& /*text*/) override { return other_value(); }
  bool binary(binary_t& /*value*/) override { return other_value(); }
  bool string(string_t& value) override {
    if (auto* slot = member_slot()) {
      *slot = std::move(value);
    }
    return true;
  }
  bool start_object(std::size_t /*elements*/) override { return open(); }
  bool start_array(std::size_t /*elements*/) override { return open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& key) override {
    if (depth_ == 1) {
      member_ = key == "id" ? Member::id : key == "thread_name" ? Member::name : Member::other;
    }
    return true;
  }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& /*error*/) override {
    return false;
  }

 private:
  enum class Member { other, id, name };

  // Where a value of the top-level object's member goes; a value that is not text clears it.
  std::optional<std::string>* member_slot() {
    if (depth_ != 1) {
      return nullptr;
    }
    const Member m = std::exchange(member_, Member::other);
    return m == Member::id ? &id_ : m == Member::name ? &name_ : nullptr;
  }
  bool other_value() {
    if (auto* slot = member_slot()) {
      slot->reset();
    }
    return true;
  }
  bool open() {
    if (depth_ >= insights::kMaxJsonDepth) {
      return false;
    }
    other_value();
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;  // containers open around the next value
  Member member_ = Member::other;
  std::optional<std::string> id_;
  std::optional<std::string> name_;
};

// The first text `rule` reads in the first 400 lines.
std::optional<std::string> scan_lines(SessionLines& lines, TitleLineParser& parser, TitleRule rule) {
  std::size_t returned = 0;
  while (const auto line = lines.next()) {
    // Every line counts towards the limit, skipped over-long ones included.
    if (++returned + lines.skipped_lines() > kHeadLines) {
      break;
    }
    if (auto answer = read_title_rule(parser, rule, *line)) {
      return answer;
    }
  }
  return std::nullopt;
}

// The first text `rule` reads in the file's first 400 lines.
std::optional<std::string> scan_head_lines(const std::filesystem::path& path, TitleLineParser& parser,
                                           TitleRule rule) {
  auto lines = open_session_file(path);
  if (!lines) {
    return std::nullopt;
  }
  return scan_lines(*lines, parser, rule);
}

// scan_head_lines over the file `opened` from `path`, or opened anew when that is empty.
std::optional<std::string> scan_head(const std::filesystem::path& path, std::optional<OpenedFile> opened,
                                     TitleLineParser& parser, TitleRule rule) {
  if (!opened) {
    return scan_head_lines(path, parser, rule);
  }
  auto lines = open_session_file(std::move(*opened), path);
  return lines ? scan_lines(*lines, parser, rule) : std::nullopt;
}

// scan_head_lines over a whole file already in memory, its lines split as SessionLines splits
// them (no line after a final line feed).
std::optional<std::string> scan_head_bytes(std::string_view bytes, TitleLineParser& parser, TitleRule rule) {
  std::size_t from = 0;
  for (std::size_t returned = 0; from < bytes.size() && ++returned <= kHeadLines;) {
    std::size_t feed = bytes.find('\n', from);
    if (feed == std::string_view::npos) {
      feed = bytes.size();
    }
    if (auto answer = read_title_rule(parser, rule, bytes.substr(from, feed - from))) {
      return answer;
    }
    from = feed + 1;
  }
  return std::nullopt;
}

// Whether the path's file name has the extension ".zst", as std::filesystem::path sees extensions
// (a name that is only ".zst" has none).
bool has_zst_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name.size() > 4 && name.ends_with(".zst");
}

// Claude Code writes a user's custom title, an AI-written title and summaries into the
// transcript, newest last; the user's own title wins over everything, then the newest AI title,
// then the newest summary, and without any of them the first prompt. Reads the file `opened`
// from `path`, or opens it when that is empty.
std::optional<std::string> claude_tail_title(const std::string& path, std::optional<OpenedFile> opened,
                                             TitleLineParser& parser) {
  std::optional<std::string> ai_title;
  std::optional<std::string> summary;
  const auto tail = opened ? read_tail(std::move(*opened)) : read_tail(path);
  for (const std::string_view line : tail ? tail_line_views(*tail) : std::vector<std::string_view>{}) {
    if (contains_literal(line, R"("custom-title")")) {
      if (auto title = read_title_rule(parser, TitleRule::custom_title, line)) {
        return title;
      }
      continue;
    }
    if (!ai_title && contains_literal(line, R"("ai-title")")) {
      if ((ai_title = read_title_rule(parser, TitleRule::ai_title, line))) {
        continue;
      }
    }
    if (!summary && contains_literal(line, R"("summary")")) {
      summary = read_title_rule(parser, TitleRule::summary, line);
    }
  }
  if (ai_title) {
    return ai_title;
  }
  if (summary) {
    return summary;
  }
  // Most transcripts fit the tail window whole: their head is then read from the same bytes
  // instead of opening the file a second time (a compressed file's bytes are not its lines).
  if (tail && tail->whole && !has_zst_extension(path)) {
    return scan_head_bytes(tail->bytes, parser, TitleRule::claude_prompt);
  }
  return scan_head_lines(path, parser, TitleRule::claude_prompt);
}

// Whether a part of the path is named "subagents". On the path's text: titles are looked up for
// thousands of files, and a std::filesystem::path splits itself into parts when it is built.
bool is_subagent_transcript(std::string_view path) {
  for (std::size_t from = 0; from <= path.size();) {
    const std::size_t slash = std::min(path.find('/', from), path.size());
    if (path.substr(from, slash - from) == "subagents") {
      return true;
    }
    from = slash + 1;
  }
  return false;
}

// A sub-agent is titled by the task it was given, kept next to its transcript.
std::optional<std::string> subagent_title(const std::filesystem::path& path, TitleLineParser& parser) {
  std::filesystem::path meta = path;
  meta.replace_extension(".meta.json");
  auto opened = open_regular_file(meta.native());
  const auto bytes = opened ? read_whole(std::move(*opened)) : std::nullopt;
  if (bytes) {
    if (auto description = read_title_rule(parser, TitleRule::description, *bytes)) {
      return description;
    }
  }
  return scan_head_lines(path, parser, TitleRule::claude_prompt);
}

// The line through simdjson's validating parser, which takes it in a fraction of the time; none
// when simdjson refuses it. It refuses some lines that the whole parse takes (deeper nesting, for
// one), so a refusal decides nothing; a line it takes, the whole parse takes with the same members
// (the thread_index fuzz target holds the two to each other).
std::optional<ThreadIndexLine> read_fast(simdjson::dom::parser& parser, std::string_view line) {
  simdjson::dom::element value;
  // A parser that could not be set up with the lower limit is not used.
  if (parser.max_depth() > kFastJsonDepth) {
    return std::nullopt;
  }
  if (parser.parse(line.data(), line.size()).get(value) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  ThreadIndexLine out;
  simdjson::dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) {
    return out;
  }
  // Every member in order, so that of duplicates the last decides, as in the whole parse.
  for (const auto field : object) {
    std::optional<std::string>* slot = field.key == "id"            ? &out.id
                                       : field.key == "thread_name" ? &out.thread_name
                                                                    : nullptr;
    if (slot == nullptr) {
      continue;
    }
    std::string_view text;
    if (field.value.get_string().get(text) == simdjson::SUCCESS) {
      *slot = std::string(text);
    } else {
      slot->reset();
    }
  }
  return out;
}

std::optional<ThreadIndexLine> read_index_line(simdjson::dom::parser& parser, std::string_view line) {
  // What the whole parse refuses before parsing: nlohmann's lexer takes a NUL byte for the end of
  // its input, so "1\0junk" would pass as the value 1 with the junk unread.
  if (json_text_fault(line, insights::kMaxJsonDepth)) {
    return std::nullopt;
  }
  if (auto fast = read_fast(parser, line)) {
    return fast;
  }
  ThreadIndexSax sax;
  if (!Json::sax_parse(line.begin(), line.end(), &sax)) {
    return std::nullopt;
  }
  return sax.take();
}

simdjson::dom::parser index_line_parser() {
  simdjson::dom::parser parser;
  // A parser without the lower limit is left unused by read_fast.
  if (parser.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, kFastJsonDepth) != simdjson::SUCCESS) {
    return simdjson::dom::parser{};
  }
  return parser;
}

}  // namespace

std::optional<ThreadIndexLine> read_thread_index_line(std::string_view line) {
  auto parser = index_line_parser();
  return read_index_line(parser, line);
}

ThreadNames codex_thread_names(const std::vector<std::filesystem::path>& codex_homes) {
  ThreadNames names;
  auto parser = index_line_parser();
  for (const auto& home : codex_homes) {
    auto lines = open_session_file(home / "session_index.jsonl");
    if (!lines) {
      continue;
    }
    while (const auto line = lines->next()) {
      auto entry = read_index_line(parser, *line);
      if (entry && entry->id && entry->thread_name && !is_blank(*entry->thread_name)) {
        names.insert_or_assign(std::move(*entry->id), std::move(*entry->thread_name));
      }
    }
  }
  return names;
}

TitleCache::TitleCache(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

std::optional<TitleCache::Entry> TitleCache::find(const std::string& path) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(path);
  if (it == entries_.end()) {
    return std::nullopt;
  }
  order_.splice(order_.begin(), order_, it->second);
  return it->second->second;
}

void TitleCache::store(const std::string& path, Entry entry) {
  std::lock_guard lock(mutex_);
  if (const auto it = entries_.find(path); it != entries_.end()) {
    it->second->second = std::move(entry);
    order_.splice(order_.begin(), order_, it->second);
    return;
  }
  if (order_.size() >= capacity_) {
    entries_.erase(order_.back().first);
    order_.pop_back();
  }
  order_.emplace_front(path, std::move(entry));
  entries_.emplace(order_.front().first, order_.begin());
}

std::size_t TitleCache::size() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

std::optional<std::string> session_title(TitleCache& cache, std::string_view tool,
                                         std::string_view session_id, const std::string& file,
                                         const ThreadNames& thread_names) {
  TitleLineParser parser;
  return session_title_on_demand(
      cache, tool, session_id, file, [&]() -> const ThreadNames& { return thread_names; }, parser);
}

std::optional<std::string> session_title_on_demand(TitleCache& cache, std::string_view tool,
                                                   std::string_view session_id, const std::string& file,
                                                   const std::function<const ThreadNames&()>& thread_names,
                                                   TitleLineParser& parser) {
  const std::string& key = file;
  const auto cached = cache.find(key);
  // A transcript the memory has never seen is read at once, so it is opened first and the open
  // file gives its size and time: a first search reads thousands of files, and looking each path
  // up once to stat it and again to open it cost a system call per file, the dearest one. A named
  // Codex thread needs no file, and a sub-agent is mostly titled by the description beside its
  // transcript, so those are stat'ed as before.
  const bool read_now = !cached && ((tool == "claude_code" && !is_subagent_transcript(file)) ||
                                    (tool == "codex" && !thread_names().contains(std::string(session_id))));
  std::optional<OpenedFile> opened;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  if (read_now) {
    auto file_opened = open_regular_file(file);
    if (!file_opened) {
      return std::nullopt;
    }
    size = file_opened->size;
    mtime_ns = file_opened->mtime_ns;
    opened = std::move(*file_opened);
  } else {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
      return std::nullopt;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    if (cached && cached->size == size && cached->mtime_ns == mtime_ns) {
      return cached->title;
    }
  }
  std::optional<std::string> title;
  if (tool == "codex") {
    const ThreadNames& names = thread_names();
    if (const auto it = names.find(std::string(session_id)); it != names.end()) {
      title = it->second;
    } else {
      title = scan_head(file, std::move(opened), parser, TitleRule::codex_prompt);
    }
  } else if (tool == "claude_code") {
    title = is_subagent_transcript(file) ? subagent_title(file, parser)
                                         : claude_tail_title(file, std::move(opened), parser);
  }
  if (title) {
    title = collapse_and_cut(*title, kMaxTitleChars);
  }
  cache.store(key, TitleCache::Entry{size, mtime_ns, title});
  return title;
}

std::optional<std::string> clean_title(std::string_view text) {
  const std::string_view trimmed = trim_space(text);
  if (trimmed.empty() || trimmed.starts_with("<") || trimmed.starts_with("Caveat:")) {
    return std::nullopt;
  }
  return std::string(trimmed);
}

bool contains_literal(std::string_view line, std::string_view literal) {
  const std::size_t n = literal.size();
  if (n == 0) return true;
  if (line.size() < n) return false;
  const char* p = line.data();
  const std::size_t starts = line.size() - n + 1;
  std::size_t at = 0;
#if defined(__SSE2__)
  // Not string_view::find, which stops at every match of the literal's first byte: these
  // literals begin with a quote, which a JSON line holds every few bytes, and a first search tests
  // each line of thousands of transcript tails three times. Sixteen starts at a time are
  // candidates only when both the literal's first and its last byte are in place.
  if (n >= 2) {
    const __m128i first = _mm_set1_epi8(literal.front());
    const __m128i last = _mm_set1_epi8(literal.back());
    for (; at + 16 <= starts; at += 16) {
      const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      const __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + n - 1));
      auto candidates = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(heads, first), _mm_cmpeq_epi8(tails, last))));
      for (; candidates != 0; candidates &= candidates - 1) {
        const std::size_t start = at + static_cast<std::size_t>(std::countr_zero(candidates));
        if (std::memcmp(p + start + 1, literal.data() + 1, n - 2) == 0) return true;
      }
    }
  }
#endif
  for (; at < starts; ++at) {
    if (p[at] == literal.front() && std::memcmp(p + at + 1, literal.data() + 1, n - 1) == 0) return true;
  }
  return false;
}

}  // namespace vigil
