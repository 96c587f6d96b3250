#include "app/api/server_address.hpp"

#include <curl/curl.h>

#include <memory>
#include <optional>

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

}  // namespace

Result<std::string> check_server_address(std::string_view text) {
  const std::string input(trim_space(text));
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
    CurlText escaped(curl_easy_escape(nullptr, segment.data(), static_cast<int>(segment.size())), &curl_free);
    if (escaped) out += escaped.get();
  }
  return out;
}

}  // namespace vigil::api
