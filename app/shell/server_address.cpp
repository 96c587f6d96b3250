/*
 * Checks a typed service address with libcurl's URL parser and returns the URL as libcurl rebuilds
 * it. The input is trimmed and parsed with unknown schemes accepted. It must then be https, with
 * no user, password, query or fragment. Each rejection carries its own message for the user.
 */
#include "app/shell/server_address.hpp"

#include <curl/curl.h>

#include <memory>

namespace vigil::app {
namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
using CurlText = std::unique_ptr<char, decltype(&curl_free)>;

// Returns true only when libcurl reports the part present. The copy it hands back is freed before
// returning.
bool has_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return false;
  CurlText owned(value, &curl_free);
  return true;
}

// Whitespace-only input gives an empty view, which check_server_address rejects as not a URL.
std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

Result<std::string> check_server_address(std::string_view text) {
  const std::string input(trim(text));
  UrlHandle url(curl_url(), &curl_url_cleanup);
  if (!url || input.empty() ||
      curl_url_set(url.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return fail(ErrorKind::invalid_input, "That is not a valid URL.");
  }
  char* scheme_raw = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme_raw, 0) != CURLUE_OK || scheme_raw == nullptr) {
    return fail(ErrorKind::invalid_input, "That is not a valid URL.");
  }
  // Copying into a std::string frees libcurl's buffer at once.
  const std::string scheme = CurlText(scheme_raw, &curl_free).get();
  if (scheme == "http") return fail(ErrorKind::invalid_input, "Only https:// addresses are allowed.");
  if (scheme != "https") return fail(ErrorKind::invalid_input, "The address must start with https://");
  // An empty "?" or "#" still counts: the address must carry neither.
  if (has_part(url.get(), CURLUPART_USER) || has_part(url.get(), CURLUPART_PASSWORD) ||
      has_part(url.get(), CURLUPART_QUERY) || has_part(url.get(), CURLUPART_FRAGMENT) ||
      input.find_first_of("?#") != std::string::npos) {
    return fail(ErrorKind::invalid_input, "The address must not contain credentials, a query or a fragment.");
  }
  char* full = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &full, 0) != CURLUE_OK || full == nullptr) {
    return fail(ErrorKind::invalid_input, "That is not a valid URL.");
  }
  // The result is libcurl's reassembly of the parsed parts, not the trimmed input text.
  return std::string(CurlText(full, &curl_free).get());
}

}  // namespace vigil::app
