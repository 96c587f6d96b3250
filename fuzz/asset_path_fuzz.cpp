// Request targets the window asks the embedded front end's server for.
#include "app/context/app_config.hpp"
#include "app/context/asset_codec.hpp"
#include "app/context/asset_server.hpp"
#include "app/context/embedded_assets.hpp"
#include "fuzz_input.hpp"

namespace {

using namespace vigil::app::context;

// Built once and shared by every input: three Brotli-compressed assets and a server that serves
// them.
struct Site {
  std::string page = brotli_compress(
      "<!doctype html><html><head><script nonce=\"__VIGIL_SCRIPT_NONCE__\">1</script>"
      "<style nonce=\"__VIGIL_STYLE_NONCE__\"></style></head><body></body></html>");
  std::string script = brotli_compress("console.log(1)");
  std::string docs = brotli_compress("<html>docs</html>");
  // The page at "/index.html" exists, so a target that matches nothing else still gets an answer.
  EmbeddedAssets assets{{{"/index.html", page}, {"/assets/app.js", script}, {"/docs/index.html", docs}},
                        {},
                        {{"/index.html", {}}}};
  AssetServer server{assets, build_app_config().security.csp, "vigil://localhost", [] { return 7; }};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A static, so the compression and the server's setup run only on the first call.
  static const Site site;
  const std::string_view target = vigil::fuzz::text_of(data, size);
  // For any target, even an empty one, the derived path must start with "/".
  const std::string path = asset_path_of(target);
  VIGIL_FUZZ_CHECK(path.starts_with('/'));
  // The server takes the raw target, not the path derived above, so both readings of it are
  // exercised.
  const AssetResponse response = site.server.serve(target);
  VIGIL_FUZZ_CHECK(response.status == 200);  // the page is there, so every target finds something
  (void)asset_content_type(path, response.body);
  return 0;
}
