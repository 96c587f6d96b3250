#pragma once
// The head of an HTTP answer as libcurl hands it over, one header line at a time: the status line,
// the header lines and the blank line that ends the head. A transfer sees one head per answer:
// informational (1xx) answers first, then the final answer of each redirect it follows. Only what
// the client needs is kept: the status, whether the head ended, whether it names a Location, and
// the first Retry-After value as sent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vigil::api {

struct ResponseHead {
  std::uint16_t status = 0;  // 0 until a status line with three digits came
  bool complete = false;     // the blank line after a final (not 1xx) answer's headers came
  bool has_location = false;
  std::optional<std::string> retry_after;

  enum class Line {
    status,  // a status line: a new head starts, and what came before it belongs to another answer
    header,  // a header line, a blank line, or a line that is none of these (ignored)
  };

  // Takes one line, with or without its line end. An informational answer's head is dropped when
  // it ends: it announces the answer still to come and is no answer itself, so a connection that
  // goes silent or closes after it has not answered.
  Line take(std::string_view line);
};

}  // namespace vigil::api
