#include "collector/redact.hpp"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "base/utf8.hpp"
#include "base/whitespace.hpp"

namespace vigil {
namespace {

bool accept_all(const RuleMatch&) {
  return true;
}

bool is_quote(char c) {
  return c == '"' || c == '\'';
}

std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && is_quote(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_quote(s.back())) s.remove_suffix(1);
  return s;
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Text left over beside an earlier marker is worth a marker of its own only when it holds
// something a secret is made of; quotes, blanks and separators alone stay as they are.
bool holds_secret_material(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    return is_ascii_digit(c) || is_ascii_letter(c) || static_cast<unsigned char>(c) >= 0x80;
  });
}

bool is_frame(char c) {
  return is_quote(c) || c == ' ' || c == '\t';
}

// Where the spans of [lo, hi) that lie outside existing markers are; calls f(begin, end) for each
// one worth replacing, left to right.
template <class F>
void for_each_unmarked(std::string_view text, std::size_t lo, std::size_t hi, F&& f) {
  const std::string_view span = text.substr(lo, hi - lo);
  std::size_t pos = 0;
  while (pos < span.size()) {
    const std::size_t m = span.find(kRedactedPrefix, pos);
    const std::size_t seg_end = m == std::string_view::npos ? span.size() : m;
    // Quotes and blanks at the edges frame the value; they stay.
    std::size_t b = pos;
    std::size_t e = seg_end;
    while (b < e && is_frame(span[b])) ++b;
    while (e > b && is_frame(span[e - 1])) --e;
    if (e > b && holds_secret_material(span.substr(b, e - b))) f(lo + b, lo + e);
    if (m == std::string_view::npos) break;
    const std::size_t close = span.find(']', m + kRedactedPrefix.size());
    pos = close == std::string_view::npos ? span.size() : close + 1;
  }
}

std::vector<RedactionRule> build_rules() {
  // The env and assignment names are written as "a maximal run of name characters that contains
  // a keyword" (a lookahead, then a possessive run) instead of "run, keyword, run". Both forms match
  // the same texts, since a separator that is never a name character follows the name, but the
  // plain form backtracks quadratically over a long run of name characters.
  struct Def {
    std::string_view name;
    const char* pattern;
    RedactionFilter filter;
    std::size_t group;
  };
  const Def defs[] = {
      {"private_key",
       R"((?s)-----BEGIN [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----.*?(?:-----END [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----|\z))",
       accept_all, 0},
      {"connection_string", R"(\b[a-zA-Z][a-zA-Z0-9+.\-]*://([^\s:/@]+:[^\s@/]+)@)", accept_all, 1},
      // The token's parts are maximal runs (nothing in a part is a dot), and a failed attempt skips
      // to the end of the part where it failed: a later start inside that part would see the same
      // rest with a shorter first part, so it fails too. Without the skip, a long run of "eyJ-"
      // costs a pass over the rest of the run for every "eyJ" in it.
      {"jwt", R"(\beyJ[A-Za-z0-9_-]{8,}+(*SKIP)\.eyJ[A-Za-z0-9_-]{8,}+(*SKIP)\.[A-Za-z0-9_-]{8,})",
       accept_all, 0},
      {"anthropic_key", R"(\bsk-ant-[A-Za-z0-9_-]{20,})", accept_all, 0},
      {"openai_key", R"(\bsk-[A-Za-z0-9_-]{20,})", accept_all, 0},
      {"github_token", R"(\b(?:ghp|gho|ghs|ghu|ghr)_[A-Za-z0-9]{30,})", accept_all, 0},
      {"github_token", R"(\bgithub_pat_[A-Za-z0-9_]{20,})", accept_all, 0},
      {"gitlab_token", R"(\bglpat-[A-Za-z0-9_-]{20,})", accept_all, 0},
      {"slack_token", R"(\bxox[abpr]-[A-Za-z0-9-]{10,})", accept_all, 0},
      {"aws_access_key", R"(\b(?:AKIA|ASIA)[A-Z0-9]{16}\b)", accept_all, 0},
      {"aws_secret", R"((?i)aws_?secret[a-z_]*["']?\s*[:=]\s*["']?([A-Za-z0-9/+=]{40}))", accept_all, 1},
      {"google_api_key", R"(\bAIza[A-Za-z0-9_-]{35})", accept_all, 0},
      {"bearer", R"((?i)\bBearer\s+([A-Za-z0-9._~+/\-]{16,}=*))", accept_all, 1},
      // The value stops before a carriage return so that CRLF lines are redacted too (the "\r"
      // stays in the text).
      {"env",
       R"((?m)^[ \t]*(?:export[ \t]+)?(?=[A-Z0-9_]*?(?:KEY|SECRET|TOKEN|PASSWORD))([A-Z0-9_]++)[ \t]*=[ \t]*(\S[^\r\n]*)\r?$)",
       is_secret_env_value, 2},
      {"assignment",
       R"((?i)\b(?=[a-z0-9_]*?(?:password|passwd|secret|token|api_?key|apikey))([a-z0-9_]++)["']?[ \t]*[:=]([=>]?[ \t]*)("[^"\n]*"|'[^'\n]*'|[^\s"',;()\[\]{}.]+))",
       is_secret_assignment, 3},
  };
  std::vector<RedactionRule> rules;
  rules.reserve(std::size(defs));
  for (const Def& d : defs) {
    Regex re(d.pattern);
    if (re.capture_count() + 1 > RuleMatch::kMaxGroups || d.group > re.capture_count()) {
      throw std::logic_error("redaction rule has more groups than a match holds");
    }
    rules.push_back(RedactionRule{d.name, std::move(re), d.filter, d.group});
  }
  return rules;
}

// A fast first step for rules whose matches always contain a literal part but that can start at
// almost any word: search for the literal with a cheap pattern, back up to where a match holding
// it could start, and run the rule's pattern from there. Starting there finds the same leftmost
// match as starting at the scan position, because no match can begin between the two.
struct Anchor {
  Regex literal;
  // Bytes a match may hold between its start and the literal.
  bool (*backs_over)(unsigned char);
};

bool scheme_byte(unsigned char c) {
  return is_ascii_letter(static_cast<char>(c)) || is_ascii_digit(static_cast<char>(c)) || c == '+' ||
         c == '.' || c == '-';
}
bool same_line_byte(unsigned char c) {
  return c != '\n';
}
// Case-insensitive Unicode matching lets a few non-ASCII letters stand for ASCII ones (the Kelvin
// sign for k, the long s for s), so every non-ASCII byte may belong to a name.
bool name_byte(unsigned char c) {
  return is_ascii_letter(static_cast<char>(c)) || is_ascii_digit(static_cast<char>(c)) || c == '_' ||
         c >= 0x80;
}

// Anchors by rule name; the other rules are fast enough on their own.
const Anchor* anchor_for(std::string_view rule) {
  static const Anchor connection{Regex("://"), scheme_byte};
  static const Anchor env{Regex("KEY|SECRET|TOKEN|PASSWORD"), same_line_byte};
  static const Anchor assignment{Regex("(?i)passw|secret|token|api_?key"), name_byte};
  if (rule == "connection_string") return &connection;
  if (rule == "env") return &env;
  if (rule == "assignment") return &assignment;
  return nullptr;
}

// The leftmost match of the rule at or after `pos`.
bool find_next(RegexMatch& m, std::optional<RegexMatch>& literal, const Anchor* anchor, std::string_view text,
               std::size_t pos) {
  if (anchor == nullptr) return m.find(text, pos);
  if (!literal->find(text, pos)) return false;
  std::size_t from = literal->group(0)->begin;
  while (from > pos && anchor->backs_over(static_cast<unsigned char>(text[from - 1]))) --from;
  return m.find(text, from);
}

// One replacement of one rule: where its marker lies in the rule's output, and where the text it
// replaced ended in the rule's input.
struct Replacement {
  std::size_t out_begin = 0;
  std::size_t out_end = 0;
  std::size_t in_end = 0;
};

// The replacements of every rule that replaced something, in table order: enough to tell which
// part of the input an output prefix came from.
class RedactionTrace {
 public:
  std::vector<Replacement>& next_rule() {
    rules_.emplace_back();
    return rules_.back();
  }
  void drop_empty_rule() {
    if (!rules_.empty() && rules_.back().empty()) rules_.pop_back();
  }

  // How far into the input the output's first `pos` bytes reach (a prefix that ends inside a
  // marker reaches to the end of the text the marker replaced).
  std::size_t input_end_of(std::size_t pos) const {
    for (auto rule = rules_.rbegin(); rule != rules_.rend(); ++rule) {
      const auto after = std::partition_point(rule->begin(), rule->end(),
                                              [&](const Replacement& r) { return r.out_begin < pos; });
      if (after == rule->begin()) continue;
      const Replacement& r = *std::prev(after);
      pos = pos <= r.out_end ? r.in_end : r.in_end + (pos - r.out_end);
    }
    return pos;
  }

 private:
  std::vector<std::vector<Replacement>> rules_;
};

// One rule over the working text; returns the replacements made (the text is left untouched when
// there were none). Each replacement is recorded in `trace` when one is given.
std::uint32_t apply_rule(const RedactionRule& rule, std::string& work, std::string& out,
                         std::vector<Replacement>* trace) {
  RegexMatch m(rule.pattern);
  const Anchor* anchor = anchor_for(rule.name);
  std::optional<RegexMatch> literal;
  if (anchor != nullptr) literal.emplace(anchor->literal);
  std::uint32_t count = 0;
  std::size_t copied = 0;  // end of the previous replacement in `work`
  std::size_t pos = 0;
  const std::string_view text = work;
  out.clear();

  auto replace = [&](std::size_t begin, std::size_t end) {
    out.append(text, copied, begin - copied);
    const std::size_t marker = out.size();
    out.append(kRedactedPrefix).append(rule.name).push_back(']');
    if (trace != nullptr) trace->push_back(Replacement{marker, out.size(), end});
    copied = end;
    ++count;
  };

  while (pos <= text.size() && find_next(m, literal, anchor, text, pos)) {
    const RegexSpan whole = *m.group(0);
    // An empty match must not hold the scan in place.
    pos = whole.end > whole.begin ? whole.end : whole.end + 1;
    const std::optional<RegexSpan> g = m.group(rule.group);
    if (!g) continue;
    RuleMatch captures;
    for (std::size_t i = 0; i < RuleMatch::kMaxGroups; ++i) {
      if (const auto s = m.group(i)) captures.groups[i] = text.substr(s->begin, s->end - s->begin);
    }
    if (!rule.filter(captures)) continue;
    const std::string_view span = text.substr(g->begin, g->end - g->begin);
    if (span.find(kRedactedPrefix) == std::string_view::npos) {
      replace(g->begin, g->end);
    } else {
      // An earlier rule already replaced part of this span; what it left around its marker is
      // still part of the secret.
      for_each_unmarked(text, g->begin, g->end, replace);
    }
  }
  if (count > 0) {
    out.append(text, copied);
    work.swap(out);
  }
  return count;
}

Redacted redact_traced(std::string_view text, RedactionTrace* trace) {
  Redacted result{std::string(text), 0};
  std::string scratch;
  for (const RedactionRule& rule : redaction_rules()) {
    std::vector<Replacement>* replacements = trace != nullptr ? &trace->next_rule() : nullptr;
    result.count += apply_rule(rule, result.text, scratch, replacements);
    if (trace != nullptr) trace->drop_empty_rule();
  }
  return result;
}

// Where a redacted text longer than `cap` is cut, so that the kept part and the marker fit.
std::size_t cut_position(const std::string& text, std::size_t cap) {
  return char_boundary_before(text, cap >= kTruncatedMarker.size() ? cap - kTruncatedMarker.size() : cap);
}

void cut_to_cap(Redacted& result, std::size_t cap) {
  if (result.text.size() <= cap) return;
  result.text.resize(cut_position(result.text, cap));
  if (cap >= kTruncatedMarker.size()) result.text.append(kTruncatedMarker);
}

}  // namespace

bool is_secret_env_value(const RuleMatch& m) {
  const std::string_view value = strip_quotes(trim_space(m.text(2)));
  if (value.empty() || value.starts_with("${")) return false;
  return !std::all_of(value.begin(), value.end(), is_ascii_digit);
}

bool is_secret_assignment(const RuleMatch& m) {
  const std::string_view separator = m.text(2);
  if (!separator.empty() && (separator.front() == '=' || separator.front() == '>')) return false;
  const std::string_view raw = m.text(3);
  const bool quoted = !raw.empty() && is_quote(raw.front());
  const std::string_view value = strip_quotes(raw);
  if (value.starts_with("${") || value.starts_with('<') || value.starts_with('{')) return false;
  if (value.size() < 8) return false;
  if (quoted) return !has_space(value);
  return std::any_of(value.begin(), value.end(), is_ascii_digit) &&
         std::any_of(value.begin(), value.end(), is_ascii_letter);
}

const std::vector<RedactionRule>& redaction_rules() {
  // Built on the first call (thread-safe static initialisation) and never changed afterwards.
  static const std::vector<RedactionRule> rules = build_rules();
  return rules;
}

Redacted redact(std::string_view text) {
  return redact_traced(text, nullptr);
}

Redacted redact_capped(std::string_view text, std::size_t cap) {
  // Only a prefix of the text is redacted: one that reaches kCapLookahead bytes past the input
  // that the kept part comes from. It grows while the kept part needs more (its secrets shrank to
  // markers) or reaches too close to its end.
  std::size_t window = cap + kCapLookahead;
  while (window < text.size()) {
    const std::size_t end = char_boundary_before(text, window);
    RedactionTrace trace;
    Redacted result = redact_traced(text.substr(0, end), &trace);
    if (result.text.size() > cap) {
      const std::size_t kept_from = trace.input_end_of(cut_position(result.text, cap));
      if (kept_from + kCapLookahead <= end) {
        cut_to_cap(result, cap);
        return result;
      }
      window = std::max(window * 2, kept_from + kCapLookahead);
    } else {
      window *= 2;
    }
  }
  Redacted result = redact(text);
  cut_to_cap(result, cap);
  return result;
}

}  // namespace vigil
