/*
 * Fills in the compiled-in application description and package information from the header's
 * constants. The version text is turned into numbers by parse_semver, which panics on anything but
 * three dot-separated decimals.
 */
#include "app/context/app_config.hpp"

#include <charconv>

#include "base/panic.hpp"

namespace vigil::app::context {

AppConfig build_app_config() {
  AppConfig c;
  c.product_name = std::string(kProductName);
  c.version = std::string(kVersion);
  c.identifier = std::string(kIdentifier);
  c.windows.push_back(WindowConfig{});
  // The page talks to the program through the web view's script-message bridge, which no
  // directive governs, so the page needs no network origin beyond its own.
  c.security.csp = {
      {"base-uri", "'none'"},      {"connect-src", "'self'"}, {"default-src", "'self'"},
      {"font-src", "'self'"},      {"form-action", "'none'"}, {"frame-src", "'none'"},
      {"img-src", "'self' data:"}, {"object-src", "'none'"},  {"script-src", "'self'"},
      {"style-src", "'self'"},
  };
  // Unlike the release policy, this one allows a WebSocket to the dev server on localhost port
  // 1420 and inline styles, and it sets no base-uri, form-action or frame-src.
  c.security.dev_csp = {
      {"connect-src", "'self' ws://localhost:1420"},
      {"default-src", "'self'"},
      {"font-src", "'self'"},
      {"img-src", "'self' data:"},
      {"object-src", "'none'"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
  };
  c.security.capabilities = {"default"};
  c.dev_url = "http://localhost:1420/";
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  // The update feed address is built from the compiled-in dashboard constant plus a fixed
  // downloads path.
  c.updater.endpoints = {std::string(kDefaultDashboardUrl) + "/downloads/Harborlume-Vigil-latest.json"};
  c.updater.pubkey =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEQ1MDMzQUVCOUFBNTE2ODgKUldTSUZxV2E2em9EMWNwSDNJT1"
      "Ro"
      "cnM1QlptemJwTmpJR1hmSkxkRklObng2OUVML3pUK2E2Q0YK";
  c.updater.windows_install_mode = "passive";
  return c;
}

PackageInfo build_package_info() {
  PackageInfo p;
  p.name = std::string(kProductName);
  // A malformed kVersion makes parse_semver panic here, while the package information is built.
  p.version = parse_semver(kVersion);
  p.description = std::string(kProductName);
  p.package_name = "harborlume-desktop";
  return p;
}

SemVer parse_semver(std::string_view text) {
  SemVer v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    // from_chars into an unsigned value rejects a sign and reports overflow past 64 bits, and both
    // cases panic. "0.4.3" yields 0, 4, 3, "1.2" panics at the missing second dot, and "1.2.3-rc"
    // panics at the leftover text.
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc{} || next == p) panic("invalid version " + std::string(text));
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') panic("invalid version " + std::string(text));
      ++p;
    }
  }
  if (p != end) panic("invalid version " + std::string(text));
  return v;
}

}  // namespace vigil::app::context
