#pragma once
// Answers the window's requests to the embedded front end: path lookup with fallbacks to the
// page, content types, and the page's Content-Security-Policy with the scripts' hash sources.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/context/app_config.hpp"
#include "app/context/embedded_assets.hpp"

namespace vigil::app::context {

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Placeholders a page may carry; each occurrence becomes a fresh nonce of its own.
inline constexpr std::string_view kScriptNoncePlaceholder = "__VIGIL_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__VIGIL_STYLE_NONCE__";

// The request target as a table path: cut at the first "?" or "#", percent-decoded, one
// trailing "/" removed, "index.html" when empty, always beginning with "/".
std::string asset_path_of(std::string_view target);

// The content type from the file name, or from the content when the name tells nothing.
std::string asset_content_type(std::string_view path, std::string_view content);

// The policy written out as a header value ("directive sources; ..."), with 'self', the nonces
// and the hash sources added to script-src and style-src when there are any.
std::string csp_header_value(const CspPolicy& policy, const std::vector<CspHashSource>& hashes,
                             const std::vector<std::uint64_t>& script_nonces,
                             const std::vector<std::uint64_t>& style_nonces);

class AssetServer {
 public:
  using Random = std::function<std::uint64_t()>;
  // `origin` goes into Access-Control-Allow-Origin; `random` makes nonces.
  AssetServer(const EmbeddedAssets& assets, CspPolicy policy, std::string origin, Random random);

  AssetResponse serve(std::string_view target) const;

 private:
  const EmbeddedAssets& assets_;
  CspPolicy policy_;
  std::string origin_;
  Random random_;
};

// 64 random bits from the operating system's generator.
std::uint64_t random_u64();

}  // namespace vigil::app::context
