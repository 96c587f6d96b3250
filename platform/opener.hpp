#pragma once
// Opening web addresses in the user's default browser.
#include <string>

#include "base/result.hpp"

namespace vigil::platform {

// Hands an http, https, mailto or tel address to `xdg-open` as one argument (no shell involved)
// and does not wait for the program it starts. Other schemes are refused, so no file or other
// handler on this computer can be opened through here.
Status open_url(const std::string& url);

}  // namespace vigil::platform
