#pragma once
// A reusable byte buffer with readable slack after its contents, which the SIMD JSON parser needs
// so it can load whole vectors past the last byte. Reused line after line, it grows only when a
// text is longer than any before.
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace vigil {

// At least simdjson's padding (checked where simdjson is included).
inline constexpr std::size_t kJsonPadding = 64;

// A text and how many bytes may be read from its start (its size plus the slack).
struct PaddedView {
  const char* data = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;
};

// `part` as a padded view when it lies within `whole`'s text: the rest of `whole` is its slack.
inline std::optional<PaddedView> view_within(PaddedView whole, std::string_view part) {
  if (whole.data == nullptr || part.data() == nullptr) return std::nullopt;
  const std::less_equal<const char*> le;
  const char* end = whole.data + whole.size;
  if (!le(whole.data, part.data()) || !le(part.data() + part.size(), end)) return std::nullopt;
  const auto offset = static_cast<std::size_t>(part.data() - whole.data);
  return PaddedView{part.data(), part.size(), whole.capacity - offset};
}

class PaddedBuffer {
 public:
  // Copies `text` in and zeroes the slack.
  PaddedView assign(std::string_view text) {
    const std::size_t needed = text.size() + kJsonPadding;
    if (needed > capacity_) {
      std::size_t grown = capacity_ < 4096 ? 4096 : capacity_;
      while (grown < needed) grown *= 2;
      bytes_ = std::make_unique<char[]>(grown);
      capacity_ = grown;
    }
    if (!text.empty()) std::memcpy(bytes_.get(), text.data(), text.size());
    std::memset(bytes_.get() + text.size(), 0, kJsonPadding);
    size_ = text.size();
    return PaddedView{bytes_.get(), size_, capacity_};
  }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

}  // namespace vigil
