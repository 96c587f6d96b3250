#pragma once
// The release manifest the service publishes at the updater's endpoint:
//
//   {"version": "0.5.0", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 of the .minisig file>"}}}
//
// and the one release in it that concerns this program: its platform's package.
#include <optional>
#include <string>
#include <string_view>

#include "app/update/version.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace vigil::app::update {

// The manifest's key of this program's package.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

struct Release {
  std::string version;               // as the manifest writes it
  std::optional<std::string> notes;  // as written; none when absent or null
  std::string url;                   // the package's address
  std::string signature;             // base64 of the package's minisign signature file

  friend bool operator==(const Release&, const Release&) = default;
};

// Reads the manifest's release for `platform`. An invalid_input error when the text is not that
// shape: not JSON, a version that is not a semantic version, notes that are not text, no entry
// for the platform, an entry without a url or signature text.
Result<Release> parse_manifest(std::string_view text, std::string_view platform = kPlatformKey);

// The release when its version is newer than `running`, else none.
std::optional<Release> newer_than(Release release, const Version& running);

// What check_update answers and the state shows: {"version", "notes"}, notes null when absent or
// nothing but white space, and otherwise passed on untrimmed.
struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;

  friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};
UpdateInfo update_info(const Release& release);
Json update_info_json(const UpdateInfo& info);

}  // namespace vigil::app::update
