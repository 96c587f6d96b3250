#pragma once
// The secrets of one browser sign-in (OAuth 2.0 authorization code with PKCE, method S256): the
// code verifier, its challenge and the state, each 43 characters of unpadded base64url.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vigil::api {

// 32 bytes from the system's cryptographically secure random source as unpadded base64url; an
// internal error when the source fails.
Result<std::string> random_url_token();

// SHA-256 of the verifier's bytes as unpadded base64url.
std::string code_challenge(std::string_view verifier);

// Unpadded base64url of the bytes.
std::string base64url(std::string_view bytes);

}  // namespace vigil::api
