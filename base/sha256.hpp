#pragma once
// SHA-256 digests as the collector derives its identifiers from them (lowercase hexadecimal).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vigil {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view data);
// Lowercase hexadecimal of the first `bytes` bytes of the digest (all 32 by default).
std::string sha256_hex(std::string_view data, std::size_t bytes = 32);
std::string to_hex(const std::uint8_t* data, std::size_t size);

// Incremental form for data that arrives in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view data);
  Sha256Digest finish();

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace vigil
