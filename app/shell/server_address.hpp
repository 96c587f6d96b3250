#pragma once
// The check every stored or typed service address passes: https only, without credentials,
// query or fragment.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vigil::app {

// Trims white space at both ends and parses the address. Answers the normalised address, or
// one of: "That is not a valid URL.", "Only https:// addresses are allowed.", "The address must
// not contain credentials, a query or a fragment.", "The address must start with https://".
Result<std::string> check_server_address(std::string_view text);

}  // namespace vigil::app
