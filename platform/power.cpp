/*
 * Walks every entry of the supplies folder, reads its type, then "online" for a Mains supply or
 * "status" for a Battery, and folds all readings into one verdict.
 */
#include "platform/power.hpp"

#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace vigil::platform {
namespace {

// The first line of a sysfs attribute, or none when it cannot be read.
std::optional<std::string> attribute(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

}  // namespace

PowerSource power_source(const std::filesystem::path& supplies) {
  std::error_code ec;
  std::filesystem::directory_iterator it(supplies, ec);
  if (ec) return PowerSource::unknown;
  bool mains_online = false;
  bool discharging = false;
  bool reported = false;
  // increment with an error code, so a failed step gives unknown instead of throwing.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return PowerSource::unknown;
    const auto type = attribute(it->path() / "type");
    if (!type) continue;
    if (*type == "Mains") {
      if (auto online = attribute(it->path() / "online")) {
        // A readable "0" still counts as reported, so a lone offline mains supply gives mains, not
        // unknown.
        reported = true;
        mains_online = mains_online || *online == "1";
      }
    } else if (*type == "Battery") {
      if (auto status = attribute(it->path() / "status")) {
        reported = true;
        discharging = discharging || *status == "Discharging";
      }
    }
  }
  if (!reported) return PowerSource::unknown;
  // Battery "Discharging" with mains "1" gives mains; battery "Full" with no mains also gives
  // mains.
  return discharging && !mains_online ? PowerSource::battery : PowerSource::mains;
}

}  // namespace vigil::platform
