/*
 * Tests the embedded front end: brotli streams decoded on lookup, request targets turned into
 * asset paths, the server's fallback from a missing file to a page and then to /index.html, and
 * the headers it sets. Among those headers is a content security policy that gets the table's
 * script hashes and a fresh nonce for each placeholder. The fixture builds a small table from
 * freshly compressed strings, one of them damaged, and a server whose nonces count up from a
 * member.
 */
#include <gtest/gtest.h>

#include <regex>

#include "app/context/app_config.hpp"
#include "app/context/asset_codec.hpp"
#include "app/context/asset_server.hpp"
#include "app/context/embedded_assets.hpp"

namespace vigil::app::context {
namespace {

// Placeholder hash sources: the tests only check that they are passed through, in order, into the
// policy.
const CspHashSource kModuleHash{CspHashKind::script, "'sha256-AAAA'"};
const CspHashSource kPreviewHash{CspHashKind::script, "'sha256-BBBB'"};

// A small front end: the page, a script, a stylesheet, a font, a nested page and a
// stream that does not decompress.
class AssetFixture : public ::testing::Test {
 protected:
  // Members are built in declaration order, which this list relies on: streams_ compresses page_,
  // assets_ is built from streams_, and server_ takes assets_ and increments nonce_.
  AssetFixture()
      : page_(
            "<!doctype html><html><head><script type=\"module\" src=\"/assets/app.js\"></script></head>"
            "<body><div id=\"root\"></div></body></html>"),
        streams_{brotli_compress(page_),
                 brotli_compress("console.log(1)"),
                 brotli_compress("body{margin:0}"),
                 brotli_compress(std::string("wOF2\0\1", 6)),
                 brotli_compress("<html>docs</html>"),
                 brotli_compress("<html>about</html>"),
                 std::string("\x1b\x03\x00garbage", 10)},
        assets_({{"/index.html", streams_[0]},
                 {"/assets/app.js", streams_[1]},
                 {"/assets/app.css", streams_[2]},
                 {"/assets/font.woff2", streams_[3]},
                 {"/docs/index.html", streams_[4]},
                 {"/about.html", streams_[5]},
                 {"/assets/broken.js", streams_[6]}},
                {kModuleHash, kPreviewHash}, {{"/index.html", {}}}),
        server_(assets_, build_app_config().security.csp, "vigil://localhost", [this] { return ++nonce_; }) {}

  static std::string header(const AssetResponse& r, const std::string& name) {
    for (const auto& [k, v] : r.headers) {
      if (k == name) return v;
    }
    return "<none>";
  }

  std::string page_;
  std::vector<std::string> streams_;
  EmbeddedAssets assets_;
  std::uint64_t nonce_ = 0;
  AssetServer server_;
};

TEST_F(AssetFixture, GetDecompressesKnownFilesOnly) {
  EXPECT_EQ(assets_.get("/index.html"), page_);
  EXPECT_EQ(assets_.get("/assets/app.js"), "console.log(1)");
  EXPECT_EQ(assets_.get("/nope.js"), std::nullopt);
  // Lookups here are exact: only asset_path_of adds the leading slash.
  EXPECT_EQ(assets_.get("index.html"), std::nullopt) << "paths are exact";
  EXPECT_EQ(assets_.get("/assets/broken.js"), std::nullopt) << "a damaged stream counts as missing";
  EXPECT_EQ(assets_.hash_sources("/index.html"), (std::vector<CspHashSource>{kModuleHash, kPreviewHash}));
  // A page with an empty entry and a path with no entry at all both get the same hash sources.
  EXPECT_EQ(assets_.hash_sources("/other.html"), (std::vector<CspHashSource>{kModuleHash, kPreviewHash}));
}

TEST(AssetCodec, BrotliRejectsTruncatedAndTrailingBytes) {
  const std::string text(100000, 'x');
  const std::string stream = brotli_compress(text);
  EXPECT_EQ(brotli_decompress(stream), text);
  // One byte cut off or one byte added both fail, so only a complete stream with nothing after it
  // decodes.
  EXPECT_EQ(brotli_decompress(stream.substr(0, stream.size() - 1)), std::nullopt);
  EXPECT_EQ(brotli_decompress(stream + "x"), std::nullopt);
}

TEST(AssetCodec, CspHashSourceIsBase64OfSha256) {
  EXPECT_EQ(csp_sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // 53 characters: "'sha256-" (8), 44 base64 characters for the 32-byte digest, and the closing
  // quote.
  EXPECT_EQ(csp_sha256_source("abc").size(), 53u);
}

TEST(AssetPath, QueryFragmentAndEmptyTargetsNameThePage) {
  struct Case {
    std::string_view target, path;
  };
  // Query and fragment are dropped, percent escapes decoded (%41 gives A, %00 a NUL byte that
  // stays in the path), a missing leading slash added and a trailing one removed; a target left
  // empty names /index.html.
  const Case cases[] = {
      {"", "/index.html"},     {"?a=1", "/index.html"},
      {"#top", "/index.html"}, {"/?a=1", "/index.html"},
      {"/%41b?x#y", "/Ab"},    {"assets/app.js", "/assets/app.js"},
      {"/docs/", "/docs"},     {"/a%00b", std::string_view("/a\0b", 4)},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_path_of(c.target), c.path) << c.target;
  // Only the target's own bytes are read, never what follows it in memory.
  const std::string memory = "?a=1/after";
  EXPECT_EQ(asset_path_of(std::string_view(memory.data(), 0)), "/index.html");
  // A view of 3 bytes at offset 4 of "?a=1/after" is "/af"; reading past its end would give
  // "/after".
  EXPECT_EQ(asset_path_of(std::string_view(memory.data() + 4, 3)), "/af");
}

TEST_F(AssetFixture, LookupFallsBackToPagesAndFinallyToIndex) {
  struct Case {
    std::string target, expected_body;
  };
  // Beyond an exact match, /about is found as /about.html and /docs as /docs/index.html; anything
  // still missing, including the damaged stream, is answered with the page and status 200.
  const Case cases[] = {
      {"/", page_},
      {"", page_},
      {"/index.html?x=1#top", page_},
      {"/assets/app.js?v=2", "console.log(1)"},
      {"/assets/app.js/", "console.log(1)"},
      {"/about", "<html>about</html>"},
      {"/docs", "<html>docs</html>"},
      {"/docs/", "<html>docs</html>"},
      {"/%61ssets/app.css", "body{margin:0}"},
      {"/assets/missing.js", page_},
      {"/settings/panel", page_},
      {"/assets/broken.js", page_},
  };
  for (const auto& c : cases) {
    auto r = server_.serve(c.target);
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_EQ(r.body, c.expected_body) << c.target;
    // Every answer, fallback or not, names the app's own origin.
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "vigil://localhost") << c.target;
  }
}

TEST_F(AssetFixture, ContentTypesFollowTheFoundFile) {
  EXPECT_EQ(server_.serve("/").content_type, "text/html");
  EXPECT_EQ(server_.serve("/assets/app.js").content_type, "text/javascript");
  EXPECT_EQ(server_.serve("/assets/app.css").content_type, "text/css");
  EXPECT_EQ(server_.serve("/assets/font.woff2").content_type, "font/woff2");
  EXPECT_EQ(server_.serve("/assets/missing.js").content_type, "text/html") << "the page answers for it";
  // With no known extension the body is looked at: a doctype makes it HTML and other bytes a
  // binary download; extensions match in any case.
  EXPECT_EQ(asset_content_type("/LICENSE", "<!DOCTYPE html><p>"), "text/html");
  EXPECT_EQ(asset_content_type("/blob", std::string("\x89PNG", 4)), "application/octet-stream");
  EXPECT_EQ(asset_content_type("/x.SVG", ""), "image/svg+xml");
}

TEST_F(AssetFixture, PagesCarryThePolicyWithBothScriptHashes) {
  // Directives appear in alphabetical order, and the table's hashes follow 'self' in script-src in
  // their table order.
  const std::string expected =
      "base-uri 'none'; connect-src 'self'; default-src 'self'; font-src 'self'; form-action 'none'; "
      "frame-src 'none'; img-src 'self' data:; object-src 'none'; script-src 'self' 'sha256-AAAA' "
      "'sha256-BBBB'; style-src 'self'";
  EXPECT_EQ(header(server_.serve("/"), "Content-Security-Policy"), expected);
  EXPECT_EQ(header(server_.serve("/assets/missing.js"), "Content-Security-Policy"), expected);
  // Only HTML answers carry the policy.
  EXPECT_EQ(header(server_.serve("/assets/app.js"), "Content-Security-Policy"), "<none>");
  EXPECT_EQ(expected.find("unsafe-inline"), std::string::npos);
}

TEST_F(AssetFixture, EveryNoncePlaceholderGetsAFreshNonceInThePolicy) {
  const std::string page =
      "<html><script nonce=\"__VIGIL_SCRIPT_NONCE__\"></script><script nonce=\"__VIGIL_SCRIPT_NONCE__\">"
      "</script><style nonce=\"__VIGIL_STYLE_NONCE__\"></style></html>";
  const std::string stream = brotli_compress(page);
  EmbeddedAssets assets({{"/index.html", stream}}, {kModuleHash}, {});
  // The generator pre-increments, so the first nonce is 42.
  std::uint64_t n = 41;
  AssetServer server(assets, {{"script-src", "'none'"}}, "vigil://localhost", [&] { return ++n; });
  auto r = server.serve("/");
  // Each placeholder, counted in document order, gets its own nonce: the two script ones become 42
  // and 43, the style one 44.
  EXPECT_EQ(r.body,
            "<html><script nonce=\"42\"></script><script nonce=\"43\"></script><style "
            "nonce=\"44\"></style></html>");
  // The configured 'none' is kept, with 'self', the nonces and the hashes added after it;
  // style-src, absent from the configuration, is created with 'self' and its nonce.
  EXPECT_EQ(header(r, "Content-Security-Policy"),
            "script-src 'none' 'self' 'nonce-42' 'nonce-43' 'sha256-AAAA'; style-src 'self' 'nonce-44'");
}

TEST(AssetServer, NoPageAtAllIsA500WithTheMissingPath) {
  const std::string js = brotli_compress("x");
  EmbeddedAssets assets({{"/app.js", js}}, {}, {});
  AssetServer server(assets, {}, "vigil://localhost", [] { return 1; });
  auto r = server.serve("/nothing/here?q");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.content_type, "text/plain");
  // The message names the path without its query.
  EXPECT_EQ(r.body, "asset not found: /nothing/here");
}

TEST(CompiledAssets, TableMatchesTheFrontEndItWasBuiltFrom) {
  const EmbeddedAssets assets = compiled_assets();
  // Every file of the compiled table must decode.
  for (const auto& f : assets.files()) EXPECT_TRUE(assets.get(f.path).has_value()) << f.path;
  const auto page = assets.get("/index.html");
  ASSERT_TRUE(page.has_value());
  std::smatch m;
  // Finds the module script the page loads, by its src attribute.
  ASSERT_TRUE(std::regex_search(*page, m, std::regex(R"re(<script[^>]*type="module"[^>]*src="([^"]+)")re")));
  const auto module = assets.get(m[1].str());
  ASSERT_TRUE(module.has_value()) << m[1].str();
  const auto hashes = assets.hash_sources("/index.html");
  ASSERT_FALSE(hashes.empty());
  EXPECT_EQ(hashes.front().source, csp_sha256_source(*module)) << "the module script's hash comes first";
  EXPECT_EQ(page->find("<script>"), std::string::npos) << "no inline script: the policy would block it";
}

}  // namespace
}  // namespace vigil::app::context
