#pragma once
// Redaction of captured text: secrets (private key blocks, credentials in connection strings, web
// tokens, vendors' API keys and tokens, bearer tokens, secret-looking environment variables and
// key-value assignments) become a marker that names the rule, e.g. "[REDACTED:openai_key]"; the
// replacements are counted, and the result may be cut to a byte cap.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collector/regex.hpp"

namespace vigil {

inline constexpr std::string_view kRedactedPrefix = "[REDACTED:";
// U+2026 (three bytes) then "[truncated]": 14 bytes.
inline constexpr std::string_view kTruncatedMarker = "\xE2\x80\xA6[truncated]";

// The capture groups of one match of a rule: the text of group i (0 is the whole match), none
// when that group took no part in the match.
struct RuleMatch {
  static constexpr std::size_t kMaxGroups = 4;
  std::array<std::optional<std::string_view>, kMaxGroups> groups{};

  // The group's text, the empty text when it took no part.
  std::string_view text(std::size_t i) const { return i < groups.size() && groups[i] ? *groups[i] : ""; }
};

// Decides whether one match is replaced.
using RedactionFilter = bool (*)(const RuleMatch&);

struct RedactionRule {
  std::string_view name;
  Regex pattern;
  RedactionFilter filter;
  // The group whose text becomes the marker (0 is the whole match).
  std::size_t group;
};

struct Redacted {
  std::string text;
  std::uint32_t count = 0;

  friend bool operator==(const Redacted&, const Redacted&) = default;
};

// Applies every rule in table order; each rule sees the previous rules' output. Text already
// inside a marker is never replaced again, but the rest of a span around an earlier marker is.
Redacted redact(std::string_view text);

// How far past the text that a capped redaction keeps it reads: a secret that begins in the kept
// part is recognised as long as what identifies it (a key block's header, a token's parts, an
// assignment's closing quote) lies within this many bytes; secrets that run to the end of a line or
// of the text are replaced however far they reach.
inline constexpr std::size_t kCapLookahead = 64 * 1024;

// `redact`, then, when the result is longer than `cap` bytes, cut at a character boundary so that
// the text plus kTruncatedMarker fits in `cap`. A cap below the marker's length cuts without the
// marker. The work is bounded by what is kept: a long text is redacted only up to kCapLookahead
// bytes past the part the kept text comes from, so the count includes the replacements in the
// cut-off part up to there.
Redacted redact_capped(std::string_view text, std::size_t cap);

// Filter of the env rule: group 2 (the value) is a secret unless it is empty, only digits, or a
// "${...}" reference once blanks and quotes are stripped.
bool is_secret_env_value(const RuleMatch& m);
// Filter of the assignment rule: rejects comparisons and arrows, references and placeholders;
// a quoted value needs 8 bytes and no whitespace, an unquoted one 8 bytes with a letter and a digit.
bool is_secret_assignment(const RuleMatch& m);

// The 15 rules in the order they are applied. Built once, on first use, and shared read-only.
const std::vector<RedactionRule>& redaction_rules();

}  // namespace vigil
