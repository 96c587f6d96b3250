/*
 * Makes the secrets of a browser sign-in: random_url_token draws 32 random bytes, code_challenge
 * hashes a verifier with SHA-256, and both hand their bytes to base64url for the text form.
 */
#include "app/api/pkce.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <vector>

#include "base/sha256.hpp"

namespace vigil::api {

std::string base64url(std::string_view bytes) {
  // EVP_EncodeBlock writes four characters for each started group of three bytes, plus a closing
  // NUL. For 32 bytes that is 44 characters, and 43 once the single '=' is dropped.
  std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
  const int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  std::string text(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

Result<std::string> random_url_token() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return fail(ErrorKind::internal, "The system's random source failed.");
  }
  return base64url(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string code_challenge(std::string_view verifier) {
  const Sha256Digest digest = sha256(verifier);
  return base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace vigil::api
