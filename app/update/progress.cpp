#include "app/update/progress.hpp"

#include <algorithm>

namespace vigil::app::update {

std::optional<std::uint8_t> DownloadProgress::add(std::size_t piece, std::optional<std::uint64_t> total) {
  received_ += piece;
  std::uint8_t percent = 0;
  if (total) {
    const std::uint64_t whole = std::max<std::uint64_t>(*total, 1);
    // At or past the total it is 100; below it the product fits 64 bits for any total under
    // 180 petabytes.
    percent = received_ >= whole ? 100 : static_cast<std::uint8_t>(received_ * 100 / whole);
  }
  if (percent == last_) return std::nullopt;
  last_ = percent;
  return percent;
}

}  // namespace vigil::app::update
