#include "app/api/server_address.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "base/utf8.hpp"
#include "base/whitespace.hpp"

namespace vigil::api {
namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
using CurlText = std::unique_ptr<char, decltype(&curl_free)>;

// The part's text, or none when the address has no such part.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  return std::string(CurlText(value, &curl_free).get());
}

auto invalid(const char* text) {
  return fail(ErrorKind::invalid_input, text);
}

// C0 controls, DEL and C1 controls (U+0080..U+009F). curl reads the address as a C string, so a
// NUL would end it early and the rest would be dropped unseen.
bool has_control_character(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = utf8_char_at(text, at);
    if ((c.cp >= 0 && c.cp < 0x20) || (c.cp >= 0x7F && c.cp <= 0x9F)) return true;
    at += c.size;
  }
  return false;
}

// What a host name may not hold once curl has percent-decoded it (the URL standard's forbidden
// domain code points): "https://s%2541/" would otherwise come back as "https://s%41/", which
// names another host when it is read again.
bool forbidden_in_host(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

// The checks and the normal form, without the test that the normal form reads back as itself.
Result<std::string> normal_form(std::string_view text) {
  const std::string input(trim_space(text));
  if (has_control_character(input)) return invalid("That is not a valid URL.");
  UrlHandle url(curl_url(), &curl_url_cleanup);
  if (!url || input.empty() ||
      curl_url_set(url.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return invalid("That is not a valid URL.");
  }
  const auto scheme = part(url.get(), CURLUPART_SCHEME);
  if (!scheme) return invalid("That is not a valid URL.");
  if (*scheme == "http") return invalid("Only https:// addresses are allowed.");
  auto host = part(url.get(), CURLUPART_HOST);
  if (*scheme != "https" || !host || host->empty()) return invalid("The address must start with https://");
  // An IPv6 literal comes in brackets, and curl has checked it.
  if (!host->starts_with('[') && std::any_of(host->begin(), host->end(), forbidden_in_host)) {
    return invalid("That is not a valid URL.");
  }
  // An empty user name or password is no credential; an empty "?" or "#" still is a query or a
  // fragment (the parser drops those, so the text itself is looked at).
  const auto user = part(url.get(), CURLUPART_USER);
  const auto password = part(url.get(), CURLUPART_PASSWORD);
  if ((user && !user->empty()) || (password && !password->empty()) || part(url.get(), CURLUPART_QUERY) ||
      part(url.get(), CURLUPART_FRAGMENT) || input.find_first_of("?#") != std::string::npos) {
    return invalid("The address must not contain credentials, a query or a fragment.");
  }
  // Normal form: no empty credentials, a lower-case host (international names as punycode).
  curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
  for (char& c : *host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (curl_url_set(url.get(), CURLUPART_HOST, host->c_str(), 0) != CURLUE_OK) {
    return invalid("That is not a valid URL.");
  }
  auto full = part(url.get(), CURLUPART_URL, CURLU_PUNYCODE);
  if (!full) return invalid("That is not a valid URL.");
  return *std::move(full);
}

}  // namespace

Result<std::string> check_server_address(std::string_view text) {
  auto normal = normal_form(text);
  if (!normal) return normal;
  // The address is stored and checked again at the next start: one whose normal form reads as
  // another address, or as none, would change under the user's feet, so it is refused here.
  const auto again = normal_form(*normal);
  if (!again || *again != *normal) return invalid("That is not a valid URL.");
  return normal;
}

std::string join_url(std::string_view base, std::string_view path) {
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string out(base);
  out += path;
  return out;
}

std::string append_segments(std::string_view base, std::initializer_list<std::string_view> segments) {
  std::string out(base);
  if (out.ends_with('/')) out.pop_back();
  for (std::string_view segment : segments) {
    out += '/';
    // curl_easy_escape keeps only unreserved characters, which is stricter than a path segment
    // needs and never wrong; it needs no handle.
    // Length 0 would make curl measure the text up to a NUL, past the end of the view.
    if (segment.empty()) continue;
    CurlText escaped(curl_easy_escape(nullptr, segment.data(), static_cast<int>(segment.size())), &curl_free);
    if (escaped) out += escaped.get();
  }
  return out;
}

}  // namespace vigil::api
