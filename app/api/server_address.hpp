#pragma once
// Service addresses: the check every stored, typed or served base address passes (https only,
// with a host, without credentials, query or fragment), and the joining of a base address with
// an endpoint path.
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vigil::api {

// Trims Unicode white space at both ends and parses the rest as an absolute URL. Answers the
// address in normal form (lower-case host, "/" as the path of an address without one; a port
// and a path are kept), or an invalid_input error with one of: "That is not a valid URL.",
// "Only https:// addresses are allowed.", "The address must start with https://", "The address
// must not contain credentials, a query or a fragment.".
Result<std::string> check_server_address(std::string_view text);

// The base address with every trailing "/" removed, followed directly by `path` (which starts
// with "/"): "https://h/" + "/v1/x" gives "https://h/v1/x", "https://h/base//" the same under /base.
std::string join_url(std::string_view base, std::string_view path);

// The base address with each segment appended as one percent-encoded path segment; one trailing
// "/" of the base's path gives no empty segment. Used where a segment comes from data (an
// account reference) rather than from the endpoint table.
std::string append_segments(std::string_view base, std::initializer_list<std::string_view> segments);

}  // namespace vigil::api
