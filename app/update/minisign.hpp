#pragma once
// minisign signatures (Ed25519, over the file itself or over its BLAKE2b-512 hash), checked with
// libsodium. Keys and signatures arrive as the updater writes them: base64 of the whole text file
// that minisign makes (".pub" and ".minisig").
//
// A signature is good only when both of its Ed25519 signatures hold: the one over the file and the
// global one over that signature and the trusted comment, so the trusted comment is signed too.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vigil::app::update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// From base64 of a minisign public key file. invalid_input otherwise.
Result<PublicKey> parse_public_key(std::string_view base64_file);

// Checks `data` against base64 of a minisign signature file; answers the signed trusted comment.
// invalid_input when the signature is malformed, made by another key, or does not match.
Result<std::string> verify_signature(const PublicKey& key, std::string_view base64_signature_file,
                                     std::string_view data);

}  // namespace vigil::app::update
