#pragma once
// The compiled-in description of the application: names, version, identifier, the one window,
// the content security policies and the updater's settings. Nothing here is read at run time.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vigil::app::context {

inline constexpr std::string_view kProductName = "Harborlume Vigil";
inline constexpr std::string_view kVersion = "0.4.3";
inline constexpr std::string_view kIdentifier = "com.harborlume.vigil";

// The built-in service addresses (https, no path).
inline constexpr std::string_view kDefaultDashboardUrl = "https://harborlume.com";
inline constexpr std::string_view kDefaultIngestUrl = "https://ingest.harborlume.com";

// The embedded front end's own origin: a custom URI scheme the web view serves from memory.
inline constexpr std::string_view kAssetScheme = "vigil";
inline constexpr std::string_view kAssetHost = "localhost";
inline constexpr std::string_view kAssetOrigin = "vigil://localhost";

struct Rgba {
  std::uint8_t red, green, blue, alpha;
};

enum class TitleBarStyle { visible, transparent, overlay };

struct WindowConfig {
  std::string label = "main";
  bool create = false;  // built on demand, never at start
  std::string url = "index.html";
  std::string title{kProductName};
  double width = 960, height = 680;
  double min_width = 380, min_height = 560;
  bool center = true;
  bool visible = false;  // created hidden, shown explicitly
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true;
  bool focus = true, focusable = true;
  bool shadow = true;
  bool drag_drop_enabled = true;
  Rgba background_color{248, 250, 251, 255};  // #F8FAFB, the light theme's page colour
  TitleBarStyle title_bar_style = TitleBarStyle::overlay;
  bool hidden_title = true;
};

// Directive name to its sources; the order of directives carries no meaning.
using CspPolicy = std::map<std::string, std::string>;

struct SecurityConfig {
  CspPolicy csp;
  CspPolicy dev_csp;
  std::vector<std::string> capabilities;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of the minisign-format Ed25519 public key that signs releases
  std::string windows_install_mode;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  UpdaterConfig updater;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

AppConfig build_app_config();
PackageInfo build_package_info();

// "MAJOR.MINOR.PATCH" in plain decimal; panics on anything else (only compiled-in texts come here).
SemVer parse_semver(std::string_view text);

}  // namespace vigil::app::context
