#include "collector/records.hpp"

#include <date/date.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <utility>

#include "base/sha256.hpp"
#include "base/time.hpp"
#include "base/whitespace.hpp"

#include "collector/redact.hpp"
#include "collector/regex.hpp"

namespace vigil {
namespace {

const Regex& pr_link_pattern() {
  static const Regex p(
      R"(https?://[A-Za-z0-9.\-]+(?::\d+)?/[A-Za-z0-9._~%/\-]*?/(pull|-/merge_requests|pull-requests|pullrequest)/(\d+)\b)");
  return p;
}

const Regex& pr_create_pattern() {
  static const Regex p(
      R"(\b(gh\s+pr\s+create|glab\s+mr\s+create|az\s+repos\s+pr\s+create|tea\s+pulls?\s+create|bb\s+pr\s+create)\b)");
  return p;
}

constexpr std::size_t kMaxPrUrlBytes = 500;
constexpr std::size_t kLineHashBytes = 12;  // of the SHA-256, so 24 hex digits

bool is_long_kind(std::string_view kind) {
  return kind == kKindUserPrompt || kind == kKindAssistantText;
}

// The system clock counts nanoseconds in 64 bits; instants beyond it have no time text.
constexpr std::int64_t kMaxMillis =
    std::chrono::duration_cast<std::chrono::milliseconds>(SysTime::duration::max()).count() - 1;

TsHour ts_hour_of(SysTime t) {
  return TsHour{format_ms_utc(t), hour_key(t)};
}

// `line_hash` of a line already folded, and not empty.
std::string folded_line_hash(std::string_view folded) {
  return sha256_hex(folded, kLineHashBytes);
}

// Nearly every timestamp an assistant writes is already UTC in the stored shape
// ("2026-03-01T10:00:00.123Z"), so it is its own time text: such a text with a valid date and time
// is taken as it is instead of going through the clock and back. Anything else (another offset,
// more or fewer fraction digits, a leap second, a year the margin below leaves out) gives none and
// takes the general path.
std::optional<TsHour> stored_shape_ts_hour(std::string_view text) {
  if (text.size() != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != '.' || text[23] != 'Z') {
    return std::nullopt;
  }
  const auto number = [&](std::size_t at, std::size_t width, int& out) {
    out = 0;
    for (std::size_t i = at; i < at + width; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
  if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day) || !number(11, 2, hour) ||
      !number(14, 2, minute) || !number(17, 2, second) || !number(20, 3, millis)) {
    return std::nullopt;
  }
  const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                 date::day{static_cast<unsigned>(day)}};
  if (year < 1679 || year > 2261 || !ymd.ok() || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  TsHour out;
  out.ts.assign(text);
  out.hour.reserve(20);
  out.hour.assign(text.substr(0, 13)).append(":00:00Z");
  return out;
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

  UsageRecord r;
  r.key = std::move(key);
  r.session_id = session_id;
  r.ts = std::move(time.ts);
  r.hour = std::move(time.hour);
  r.model = trimmed;
  r.route = route;
  TokenCounts& t = r.tokens;
  t.input = at_least_zero(counts.input);
  t.output = at_least_zero(counts.output);
  t.cache_read = at_least_zero(counts.cache_read);
  t.cw5 = at_least_zero(counts.cache_write);
  t.reasoning = std::min(at_least_zero(counts.reasoning), t.output);
  sink.usage.push_back(std::move(r));
  return true;
}

void push_content(RecordSink& sink, std::string_view session_id, std::string_view key, std::string_view ts,
                  std::string_view kind, std::optional<std::string_view> tool_name, std::string_view text) {
  if (!sink.capture) return;
  if (ts < std::string_view(sink.lookback_cutoff)) return;
  const bool long_kind = is_long_kind(kind);
  // Before the installation only recent prompts and answers are taken, never tool traffic.
  if (ts < std::string_view(sink.installed_at)) {
    if (!long_kind) return;
    if (ts < std::string_view(sink.content_cutoff)) return;
  }
  // Looked at after the times, which turn most texts of an older history away for less.
  if (trim_space(text).empty()) return;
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
  std::string seen;  // reused for every line of the text: the folded line, "\n", the session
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
    fold_space(line, seen);
    if (seen.empty()) continue;
    const std::size_t folded_size = seen.size();
    seen.push_back('\n');  // a folded line holds none, so the pair reads back one way only
    seen.append(session_id);
    if (!sink.ai_lines_seen.insert(seen).second) continue;
    sink.ai_lines.push_back(
        AiLine{std::string(session_id), folded_line_hash(std::string_view(seen).substr(0, folded_size))});
  }
}

std::optional<std::string> line_hash(std::string_view line) {
  const std::string folded = fold_space(line);
  if (folded.empty()) return std::nullopt;
  return folded_line_hash(folded);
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
  if (auto stored = stored_shape_ts_hour(text)) return stored;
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
  RegexMatch match(pr_link_pattern());
  // The pattern cannot match the empty text, so each match ends past where the search started.
  for (std::size_t from = 0; match.find(text, from); from = match.group(0)->end) {
    const auto part = [&](std::size_t i) {
      const RegexSpan s = *match.group(i);
      return text.substr(s.begin, s.end - s.begin);
    };
    const std::string_view url = part(0);
    const std::string_view kind = part(1);
    const std::string_view digits = part(2);

    std::int64_t number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec != std::errc{} || end != digits.data() + digits.size()) continue;
    if (url.size() > kMaxPrUrlBytes) continue;
    if (std::ranges::any_of(out, [&](const PrMatch& m) { return m.url == url; })) continue;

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
  }
  return out;
}

std::optional<PrLink> pr_link_with_evidence(std::string_view session_id, std::string_view text) {
  auto found = detect_pr_link(text);
  if (found.size() != 1) return std::nullopt;
  auto& m = found.front();
  return PrLink{std::string(session_id), std::move(m.url), std::move(m.host), m.number, "exact"};
}

bool is_pr_create_command(std::string_view command) {
  return RegexMatch(pr_create_pattern()).find(command, 0);
}

}  // namespace vigil
