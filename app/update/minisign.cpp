/*
 * Verifies minisign keys and signatures with libsodium. Both inputs are base64 of a whole minisign
 * text file: unwrap decodes that, lines_of splits it, and each line that carries bytes is decoded
 * again with from_base64. parse_public_key yields the key id and Ed25519 key. verify_signature
 * matches a signature's id against that key id, then checks the signature over the data and the
 * global signature over the trusted comment. libsodium is initialised once, on the first call of
 * either.
 */
#include "app/update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace vigil::app::update {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Decoded sizes of the second line: two algorithm letters, the 8-byte key id, then a 32-byte
// Ed25519 public key or a 64-byte signature.
constexpr std::size_t kKeyLineBytes = 2 + 8 + 32;        // algorithm, key id, key
constexpr std::size_t kSignatureLineBytes = 2 + 8 + 64;  // algorithm, key id, signature

auto bad(std::string what) {
  return fail(ErrorKind::invalid_input, std::move(what));
}

bool sodium_ready() {
  // A function-local static, so sodium_init runs once even with concurrent callers; it answers 1
  // when already initialised, hence the test for >= 0.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Standard base64 with padding; surrounding white space is not part of it.
std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.remove_suffix(1);
  // Room for every decoded byte with slack: 56 base64 characters give 45 bytes of room for at most
  // 42 decoded.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // A final newline adds no empty line: "a\nb\n" gives two lines, not three.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// The file text of a base64-wrapped minisign file.
std::optional<std::string> unwrap(std::string_view base64_file) {
  auto bytes = from_base64(base64_file);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view base64_file) {
  if (!sodium_ready()) return fail(ErrorKind::internal, "libsodium could not be initialised");
  const auto text = unwrap(base64_file);
  if (!text || !text->starts_with("untrusted comment:"))
    return bad("The public key is not a minisign key file.");
  const auto lines = lines_of(*text);
  // The first line is the untrusted comment; the second holds the key bytes.
  const auto raw = lines.size() >= 2 ? from_base64(lines[1]) : std::nullopt;
  if (!raw || raw->size() != kKeyLineBytes || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return bad("The public key is not a minisign Ed25519 key.");
  }
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

Result<std::string> verify_signature(const PublicKey& key, std::string_view base64_signature_file,
                                     std::string_view data) {
  if (!sodium_ready()) return fail(ErrorKind::internal, "libsodium could not be initialised");
  const auto text = unwrap(base64_signature_file);
  if (!text) return bad("The signature is not base64.");
  const auto lines = lines_of(*text);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return bad("The signature is not a minisign signature file.");
  }
  const auto sig = from_base64(lines[1]);
  const auto global = from_base64(lines[3]);
  if (!sig || sig->size() != kSignatureLineBytes || !global || global->size() != crypto_sign_BYTES) {
    return bad("The signature is not a minisign signature file.");
  }
  // The letters "ED" mean the file was hashed before signing; "Ed" mean the file itself was
  // signed.
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool plain = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !plain) return bad("The signature uses an unknown algorithm.");
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2)) {
    return bad("The signature was made with another key.");
  }
  const std::uint8_t* signature = sig->data() + 10;

  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  const auto* message = reinterpret_cast<const std::uint8_t*>(data.data());
  std::size_t message_len = data.size();
  if (prehashed) {
    // A prehashed signature covers the 64-byte unkeyed BLAKE2b hash of the data rather than the
    // data.
    crypto_generichash(digest.data(), digest.size(), message, message_len, nullptr, 0);
    message = digest.data();
    message_len = digest.size();
  }
  if (crypto_sign_verify_detached(signature, message, message_len, key.key.data()) != 0) {
    return bad("The signature does not match the file.");
  }

  const std::string_view comment = lines[2].substr(kTrustedPrefix.size());
  // The global signature covers the 64 signature bytes followed by the comment text, without its
  // "trusted comment: " prefix.
  std::vector<std::uint8_t> signed_comment(signature, signature + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0) {
    return bad("The signature's trusted comment does not match.");
  }
  return std::string(comment);
}

}  // namespace vigil::app::update
