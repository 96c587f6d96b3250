/*
 * Turns a request target into a response from the embedded asset table. asset_path_of normalises
 * the target, serve looks it up with fallbacks, and asset_content_type takes the type from the
 * extension or sniffs the content. An HTML page gets its nonce placeholders filled, and
 * csp_header_value builds its Content-Security-Policy from the configured policy, the page's hash
 * sources and the fresh nonces. Every response carries Access-Control-Allow-Origin. The server
 * holds the asset table by reference, so the table must outlive it.
 */
#include "app/context/asset_server.hpp"

#include <curl/curl.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "base/panic.hpp"

namespace vigil::app::context {
namespace {

std::string percent_decode(std::string_view s) {
  // libcurl takes a length of 0 to mean "up to the terminating NUL", which a view need not have;
  // and a length that int cannot hold is no request path.
  if (s.empty() || s.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
  int len = 0;
  std::unique_ptr<char, decltype(&curl_free)> decoded(
      curl_easy_unescape(nullptr, s.data(), static_cast<int>(s.size()), &len), &curl_free);
  // When libcurl cannot decode, the raw text is used as the path rather than an empty one.
  if (!decoded) return std::string(s);
  return std::string(decoded.get(), static_cast<std::size_t>(len));
}

// Only the characters of s are lowered, so the suffix must be given in lower case: "PAGE.HTML"
// matches ".html", but a suffix with capitals never matches.
bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), s.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char lower, char c) { return lower == std::tolower(static_cast<unsigned char>(c)); });
}

// Replaces each occurrence of `placeholder` with a fresh decimal nonce and records it.
std::string fill_nonces(std::string page, std::string_view placeholder, const AssetServer::Random& random,
                        std::vector<std::uint64_t>& nonces) {
  std::size_t pos = 0;
  // The search resumes just past the inserted digits, so a nonce's text is never scanned again.
  while ((pos = page.find(placeholder, pos)) != std::string::npos) {
    auto nonce = random();
    auto text = std::to_string(nonce);
    page.replace(pos, placeholder.size(), text);
    pos += text.size();
    nonces.push_back(nonce);
  }
  return page;
}

void add_sources(CspPolicy& policy, const std::string& directive, const std::vector<std::uint64_t>& nonces,
                 const std::vector<std::string>& hashes) {
  if (nonces.empty() && hashes.empty()) return;
  std::string& sources = policy[directive];
  // The existing sources are split on whitespace, and 'self' is added only when no token equals it
  // exactly; "'self' https:" gains only the nonces and hashes.
  std::istringstream tokens(sources);
  std::string token;
  bool has_self = false;
  while (tokens >> token) has_self = has_self || token == "'self'";
  // The first source goes in without a leading space, and later ones are joined by one space.
  auto append = [&](const std::string& s) { sources += sources.empty() ? s : " " + s; };
  if (!has_self) append("'self'");
  for (auto n : nonces) append(fmt::format("'nonce-{}'", n));
  for (const auto& h : hashes) append(h);
}

}  // namespace

std::string asset_path_of(std::string_view target) {
  // The target is cut before it is decoded, so an encoded %3F stays part of the path instead of
  // ending it.
  target = target.substr(0, target.find_first_of("?#"));
  std::string path = percent_decode(target);
  // "/docs/?x=1" becomes "/docs/", then "/docs", then "docs", and is returned as "/docs"; "/" or
  // "" becomes "/index.html". Only one trailing slash goes, but every leading slash does.
  if (!path.empty() && path.back() == '/') path.pop_back();
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  return "/" + path;
}

std::string asset_content_type(std::string_view path, std::string_view content) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes = {{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".txt", "text/plain"},
  }};
  // The first matching extension wins, and the name is checked before any sniffing of the content.
  for (const auto& [ext, type] : kTypes) {
    if (ends_with_ci(path, ext)) return std::string(type);
  }
  // With no known extension, leading whitespace is skipped and up to 15 characters are lowered; an
  // HTML doctype or html tag means text/html, and otherwise the WOFF2 signature at byte zero means
  // font/woff2.
  auto start = content.find_first_not_of(" \t\r\n");
  if (start != std::string_view::npos) {
    std::string head(content.substr(start, 15));
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    if (head.starts_with("<!doctype html") || head.starts_with("<html")) return "text/html";
  }
  if (content.starts_with("wOF2")) return "font/woff2";
  return "application/octet-stream";
}

std::string csp_header_value(const CspPolicy& policy, const std::vector<CspHashSource>& hashes,
                             const std::vector<std::uint64_t>& script_nonces,
                             const std::vector<std::uint64_t>& style_nonces) {
  // The policy is copied so that each response adds its own nonces and hashes without touching the
  // caller's policy.
  CspPolicy p = policy;
  std::vector<std::string> script_hashes, style_hashes;
  for (const auto& h : hashes)
    (h.kind == CspHashKind::script ? script_hashes : style_hashes).push_back(h.source);
  add_sources(p, "script-src", script_nonces, script_hashes);
  add_sources(p, "style-src", style_nonces, style_hashes);
  std::string out;
  // Directives come out in the policy's iteration order, joined by "; ", and a directive with no
  // sources is written alone.
  for (const auto& [directive, sources] : p) {
    if (!out.empty()) out += "; ";
    out += directive;
    if (!sources.empty()) out += " " + sources;
  }
  return out;
}

AssetServer::AssetServer(const EmbeddedAssets& assets, CspPolicy policy, std::string origin, Random random)
    : assets_(assets), policy_(std::move(policy)), origin_(std::move(origin)), random_(std::move(random)) {}

AssetResponse AssetServer::serve(std::string_view target) const {
  const std::string path = asset_path_of(target);
  // found_path tracks the candidate that matched, because the content type and the hash sources
  // come from it, not from the requested path.
  std::string found_path = path;
  std::optional<std::string> body = assets_.get(path);
  // The fallbacks run in order: "/about" tries "/about.html", then "/about/index.html", then the
  // root page, so an unknown route still gets index.html. The break skips the rest once a body is
  // found.
  for (const std::string& candidate : {path + ".html", path + "/index.html", std::string("/index.html")}) {
    if (body) break;
    found_path = candidate;
    body = assets_.get(candidate);
  }

  AssetResponse resp;
  resp.headers.emplace_back("Access-Control-Allow-Origin", origin_);
  if (!body) {
    // Reached only when even /index.html is absent or fails to decompress.
    resp.status = 500;
    resp.content_type = "text/plain";
    resp.body = "asset not found: " + path;
    return resp;
  }
  resp.content_type = asset_content_type(found_path, *body);
  if (resp.content_type == "text/html") {
    std::vector<std::uint64_t> script_nonces, style_nonces;
    // Script placeholders are filled before style ones, and each occurrence draws its own nonce
    // from random_; the collected lists go into the header.
    std::string page = fill_nonces(std::move(*body), kScriptNoncePlaceholder, random_, script_nonces);
    page = fill_nonces(std::move(page), kStyleNoncePlaceholder, random_, style_nonces);
    resp.headers.emplace_back(
        "Content-Security-Policy",
        csp_header_value(policy_, assets_.hash_sources(found_path), script_nonces, style_nonces));
    resp.body = std::move(page);
  } else {
    resp.body = std::move(*body);
  }
  return resp;
}

std::uint64_t random_u64() {
  std::uint64_t v = 0;
  // When the generator fails, this panics instead of returning the zero that v starts with.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof(v)) != 1) panic("no random bytes for a nonce");
  return v;
}

}  // namespace vigil::app::context
