/*
 * Feeds libcurl's header lines one at a time into ResponseHead::take. Each status line starts a
 * fresh head and parses its three-digit status, and a 1xx head is dropped at its blank line. The
 * final head is marked complete at its blank line, and header names are compared without regard to
 * ASCII case.
 */
#include "app/api/response_head.hpp"

#include <algorithm>

namespace vigil::api {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

ResponseHead::Line ResponseHead::take(std::string_view raw) {
  const std::string_view line = without_line_end(raw);
  if (line.starts_with("HTTP/")) {
    *this = ResponseHead{};
    const auto space = line.find(' ');
    // Three characters must follow the first space: for "HTTP/1.1 204" the space is at 8 and the
    // size is 12, which equals 8 + 4.
    if (space != std::string_view::npos && line.size() >= space + 4) {
      unsigned code = 0;
      for (char c : line.substr(space + 1, 3)) {
        if (c < '0' || c > '9') return Line::status;
        code = code * 10 + static_cast<unsigned>(c - '0');
      }
      status = static_cast<std::uint16_t>(code);
    }
    return Line::status;
  }
  if (line.empty()) {
    // A 1xx head's blank line resets everything, so status goes back to 0 and complete stays false
    // until the next status line.
    if (status >= 100 && status <= 199) {
      *this = ResponseHead{};
    } else {
      complete = true;
    }
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    const auto name = line.substr(0, colon);
    if (iequals(name, "retry-after") && !retry_after) {
      retry_after = std::string(line.substr(colon + 1));
    } else if (iequals(name, "location")) {
      has_location = true;
    }
  }
  return Line::header;
}

}  // namespace vigil::api
