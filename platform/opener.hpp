#pragma once
// Opening web addresses in the user's default browser.
#include <chrono>
#include <string>

#include "base/result.hpp"

namespace vigil::platform {

// Hands an http, https, mailto or tel address to `xdg-open` as one argument (no shell involved)
// and does not wait for the program it starts. Other schemes are refused, so no file or other
// handler on this computer can be opened through here.
Status open_url(const std::string& url);

// The same, then waits up to `window` for xdg-open's verdict: one that ends with a failure status
// within it (no browser or handler registered, for one) fails the call; one that ends with 0, or
// is still busy at the end of the window (it may stay until the browser it started ends), counts
// as opened. Blocks the caller for at most `window`.
Status open_url_and_wait(const std::string& url, std::chrono::milliseconds window);

}  // namespace vigil::platform
