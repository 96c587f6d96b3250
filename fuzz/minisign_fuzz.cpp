// minisign files as the updater receives them: each input is read both as the base64 text the
// manifest carries and as the file itself (encoded here, so that the fuzzer reaches the file's
// own layout), as a public key and as a signature of a fixed package under a fixed key.
#include <sodium.h>

#include <string>

#include "app/update/minisign.hpp"
#include "fuzz_input.hpp"

namespace {

// minisign's own key and signature of kPackage (a legacy and a hashed signature are in the seeds).
constexpr std::string_view kPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDUyOEU2RjkwOUNGNDZCRQpSV1MrUnM4SitlWW8xVEhWMXFF"
    "ZWRaWjA0MnFiK3RHNUlTZXFMcWFZcU00TFVRajRUVWlzRVNoZgo=";
constexpr std::string_view kPackage = "vigil fuzz package\n";

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil::app::update;
  static const PublicKey key = [] {
    auto parsed = parse_public_key(kPublicKey);
    if (!parsed) __builtin_trap();
    return *parsed;
  }();
  const std::string_view text = vigil::fuzz::text_of(data, size);
  const std::string encoded = base64(text);
  (void)parse_public_key(text);
  (void)parse_public_key(encoded);
  (void)verify_signature(key, text, kPackage);
  (void)verify_signature(key, encoded, kPackage);
  return 0;
}
