/*
 * Wraps Brotli and OpenSSL for the embedded files and shares no state between its three functions.
 * brotli_compress encodes a whole buffer in one call at the highest quality. brotli_decompress
 * streams a buffer back into an output string that grows as needed, and accepts only one complete
 * stream with nothing after it. csp_sha256_source turns a file's bytes into a quoted
 * Content-Security-Policy hash source.
 */
#include "app/context/asset_codec.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>
#include <stdexcept>

namespace vigil::app::context {

std::string brotli_compress(std::string_view data) {
  // The buffer starts at Brotli's worst-case bound for this input size, so the one-shot call
  // always has room; size is passed in and out and comes back as the bytes actually written, which
  // the resize below keeps.
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  std::size_t size = out.size();
  if (out.empty() ||
      BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                            reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                            reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_TRUE) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::optional<std::string> brotli_decompress(std::string_view stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  // The output starts at the input size or 256 bytes, whichever is larger, and doubles whenever
  // the decoder asks for room: a 100-byte stream starts at 256, then 512, then 1024.
  out.resize(std::max<std::size_t>(stream.size(), 256));
  std::size_t avail_in = stream.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::size_t written = 0;
  for (;;) {
    // The room and the write pointer are rebuilt on every pass because the resize after
    // NEEDS_MORE_OUTPUT may move the buffer.
    std::size_t avail_out = out.size() - written;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
    auto result =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The decoder lowered avail_out by what it wrote, so the total written so far is the buffer
    // size minus the room it left.
    written = out.size() - avail_out;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (avail_in != 0) return std::nullopt;  // bytes after the end of the stream
      out.resize(written);
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    return std::nullopt;  // an error, or the stream ended early
  }
}

std::string csp_sha256_source(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  // Base64 of 32 digest bytes needs 4 * ((32 + 2) / 3) = 44 characters plus the NUL that
  // EVP_EncodeBlock writes; n is the 44 without the NUL.
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(n)) + "'";
}

}  // namespace vigil::app::context
