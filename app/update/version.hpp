#pragma once
// Release versions as the release manifest writes them: semantic versions
// (MAJOR.MINOR.PATCH, an optional "-" pre-release and "+" build metadata), ordered by their
// precedence, so 0.5.0-beta.2 < 0.5.0 < 0.10.0 and build metadata counts for nothing.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vigil::app::update {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // the dot-separated identifiers; empty for a release

  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

// None for anything that is not a semantic version (leading zeros, empty identifiers, a "v"
// prefix, white space, numbers past 64 bits).
std::optional<Version> parse_version(std::string_view text);

}  // namespace vigil::app::update
