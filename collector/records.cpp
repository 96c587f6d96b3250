#include "collector/records.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "collector/util/sha256.hpp"
#include "collector/util/time.hpp"
#include "collector/util/whitespace.hpp"

#if __has_include("collector/redact.hpp")
#include "collector/redact.hpp"
#else
namespace vigil {
// The redaction module's contract as the sink uses it, until that module is part of the build.
struct Redacted {
  std::string text;
  std::uint32_t count = 0;
};
Redacted redact_capped(std::string_view text, std::size_t cap);
}  // namespace vigil
#endif

namespace vigil {
namespace {

// One compiled pattern, JIT-compiled when the platform allows, with a match limit so that hostile
// text cannot stall a scan. Built once and then only read, so threads may share it.
class Pattern {
 public:
  explicit Pattern(std::string_view pattern) {
    int err = 0;
    PCRE2_SIZE offset = 0;
    code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                              PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &err, &offset, nullptr));
    if (!code_) throw std::logic_error("invalid built-in pattern");
    // Without JIT the interpreter is used; both honour the match limit.
    pcre2_jit_compile(code_.get(), PCRE2_JIT_COMPLETE);
    context_.reset(pcre2_match_context_create(nullptr));
    if (!context_) throw std::bad_alloc();
    pcre2_set_match_limit(context_.get(), kMatchLimit);
    pcre2_set_depth_limit(context_.get(), kDepthLimit);
  }

  // Calls `on_match(ovector)` for each successive match in `text`; stops when it gives false.
  template <class F>
  void for_each_match(std::string_view text, F&& on_match) const {
    std::unique_ptr<pcre2_match_data, MatchDataFree> md(
        pcre2_match_data_create_from_pattern(code_.get(), nullptr));
    if (!md) throw std::bad_alloc();
    PCRE2_SIZE start = 0;
    while (start <= text.size()) {
      const int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start,
                                 0, md.get(), context_.get());
      if (rc < 0) return;  // no match, or the match limit was hit: treat as nothing found
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
      if (!on_match(ov)) return;
      // Neither pattern can match the empty text, so the end is always past the start.
      start = ov[1] > ov[0] ? ov[1] : ov[0] + 1;
    }
  }

  bool matches(std::string_view text) const {
    bool found = false;
    for_each_match(text, [&](const PCRE2_SIZE*) {
      found = true;
      return false;
    });
    return found;
  }

 private:
  static constexpr std::uint32_t kMatchLimit = 1'000'000;
  static constexpr std::uint32_t kDepthLimit = 10'000;
  struct CodeFree {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
  };
  struct ContextFree {
    void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
  };
  struct MatchDataFree {
    void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
  };
  std::unique_ptr<pcre2_code, CodeFree> code_;
  std::unique_ptr<pcre2_match_context, ContextFree> context_;
};

const Pattern& pr_link_pattern() {
  static const Pattern p(
      R"(https?://[A-Za-z0-9.\-]+(?::\d+)?/[A-Za-z0-9._~%/\-]*?/(pull|-/merge_requests|pull-requests|pullrequest)/(\d+)\b)");
  return p;
}

const Pattern& pr_create_pattern() {
  static const Pattern p(
      R"(\b(gh\s+pr\s+create|glab\s+mr\s+create|az\s+repos\s+pr\s+create|tea\s+pulls?\s+create|bb\s+pr\s+create)\b)");
  return p;
}

constexpr std::size_t kMaxPrUrlBytes = 500;

bool is_long_kind(std::string_view kind) {
  return kind == kKindUserPrompt || kind == kKindAssistantText;
}

// The system clock counts nanoseconds in 64 bits; instants beyond it have no time text.
constexpr std::int64_t kMaxMillis =
    std::chrono::duration_cast<std::chrono::milliseconds>(SysTime::duration::max()).count() - 1;

TsHour ts_hour_of(SysTime t) {
  return TsHour{format_ms_utc(t), hour_key(t)};
}

}  // namespace

SessionInfo& session_entry(RecordSink& sink, std::string_view session_id) {
  auto it = sink.sessions.find(session_id);
  if (it == sink.sessions.end()) it = sink.sessions.emplace(std::string(session_id), SessionInfo{}).first;
  return it->second;
}

bool touch_session(RecordSink& sink, std::string_view session_id, std::string_view ts) {
  if (ts < std::string_view(sink.lookback_cutoff)) return false;
  SessionInfo& s = session_entry(sink, session_id);
  if (s.started_at.empty() || ts < std::string_view(s.started_at)) s.started_at = ts;
  if (ts > std::string_view(s.last_activity_at)) s.last_activity_at = ts;
  return true;
}

bool push_usage(RecordSink& sink, std::string_view session_id, std::string key, TsHour time,
                std::string_view model, std::string_view route, PushCounts counts) {
  const std::string_view trimmed = trim_space(model);
  if (trimmed.empty()) return false;
  if (counts.input <= 0 && counts.output <= 0 && counts.cache_read <= 0 && counts.cache_write <= 0)
    return false;
  if (!touch_session(sink, session_id, time.ts)) return false;

  const auto non_negative = [](std::int64_t v) { return v < 0 ? 0 : v; };
  UsageRecord r;
  r.key = std::move(key);
  r.session_id = session_id;
  r.ts = std::move(time.ts);
  r.hour = std::move(time.hour);
  r.model = trimmed;
  r.route = route;
  r.input = non_negative(counts.input);
  r.output = non_negative(counts.output);
  r.cache_read = non_negative(counts.cache_read);
  r.cw5 = non_negative(counts.cache_write);
  r.reasoning = std::min(non_negative(counts.reasoning), r.output);
  sink.usage.push_back(std::move(r));
  return true;
}

void push_content(RecordSink& sink, std::string_view session_id, std::string_view key, std::string_view ts,
                  std::string_view kind, std::optional<std::string_view> tool_name, std::string_view text) {
  if (!sink.capture) return;
  if (trim_space(text).empty()) return;
  if (ts < std::string_view(sink.lookback_cutoff)) return;
  const bool long_kind = is_long_kind(kind);
  // Before the installation only recent prompts and answers are taken, never tool traffic.
  if (ts < std::string_view(sink.installed_at)) {
    if (!long_kind) return;
    if (ts < std::string_view(sink.content_cutoff)) return;
  }
  Redacted redacted = redact_capped(text, long_kind ? kLongContentCap : kShortContentCap);
  ContentItem item;
  item.session_id = session_id;
  item.item_id = sha256_hex(key);
  item.ts = ts;
  item.kind = kind;
  if (tool_name) item.tool_name = std::string(*tool_name);
  item.text = std::move(redacted.text);
  item.redactions = redacted.count;
  sink.content.push_back(std::move(item));
}

void push_ai_lines(RecordSink& sink, std::string_view session_id, std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line;
    if (nl == std::string_view::npos) {
      line = text.substr(pos);
      pos = text.size();
    } else {
      line = text.substr(pos, nl - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      pos = nl + 1;
    }
    if (auto h = line_hash(line)) sink.ai_lines.push_back(AiLine{std::string(session_id), std::move(*h)});
  }
}

std::optional<std::string> line_hash(std::string_view line) {
  const std::string folded = fold_space(line);
  if (folded.empty()) return std::nullopt;
  return sha256_hex(folded, 12);
}

std::optional<std::string> account_ref(const ToolAccount& account) {
  const std::optional<std::string>& id = account.account_id ? account.account_id : account.email;
  if (!id) return std::nullopt;
  std::string text;
  text.reserve(account.acct_tool.size() + 1 + id->size());
  text.append(account.acct_tool).append("|").append(*id);
  return sha256_hex(text);
}

std::optional<TsHour> ts_hour_from_millis(std::int64_t ms) {
  if (ms > kMaxMillis || ms < -kMaxMillis) return std::nullopt;
  return ts_hour_of(from_unix_ms(ms));
}

std::optional<TsHour> ts_hour_from_text(std::string_view text) {
  // Years the system clock cannot hold would overflow inside the conversion; keep a margin of a
  // year on either side for the offset.
  int year = 0;
  if (text.size() < 4 || std::from_chars(text.data(), text.data() + 4, year).ptr != text.data() + 4 ||
      year < 1679 || year > 2261) {
    return std::nullopt;
  }
  const auto t = parse_rfc3339(text);
  if (!t) return std::nullopt;
  return ts_hour_of(*t);
}

std::vector<PrMatch> detect_pr_link(std::string_view text) {
  std::vector<PrMatch> out;
  pr_link_pattern().for_each_match(text, [&](const PCRE2_SIZE* ov) {
    const std::string_view url = text.substr(ov[0], ov[1] - ov[0]);
    const std::string_view kind = text.substr(ov[2], ov[3] - ov[2]);
    const std::string_view digits = text.substr(ov[4], ov[5] - ov[4]);

    std::int64_t number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return true;
    if (url.size() > kMaxPrUrlBytes) return true;
    for (const auto& m : out) {
      if (m.url == url) return true;
    }

    std::string host;
    if (kind == "-/merge_requests") {
      host = "gitlab";
    } else if (kind == "pull-requests") {
      host = "bitbucket";
    } else if (kind == "pullrequest") {
      host = "azure";
    } else {
      host = url.find("github") != std::string_view::npos ? "github" : "other";
    }
    out.push_back(PrMatch{std::string(url), std::move(host), number});
    return true;
  });
  return out;
}

std::optional<PrLink> pr_link_with_evidence(std::string_view session_id, std::string_view text) {
  auto found = detect_pr_link(text);
  if (found.size() != 1) return std::nullopt;
  auto& m = found.front();
  return PrLink{std::string(session_id), std::move(m.url), std::move(m.host), m.number, "exact"};
}

bool is_pr_create_command(std::string_view command) {
  return pr_create_pattern().matches(command);
}

}  // namespace vigil
