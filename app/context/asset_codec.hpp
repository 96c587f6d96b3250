#pragma once
// The two transformations of embedded files, shared by the build-time generator and the
// program: Brotli streams, and the content-security-policy hash source of a script.
#include <optional>
#include <string>
#include <string_view>

namespace vigil::app::context {

std::string brotli_compress(std::string_view data);
// None when `stream` is not one complete, valid Brotli stream.
std::optional<std::string> brotli_decompress(std::string_view stream);

// "'sha256-" + base64 (with padding) of the SHA-256 of `data` + "'".
std::string csp_sha256_source(std::string_view data);

}  // namespace vigil::app::context
