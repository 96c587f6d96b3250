#pragma once
// The download's progress as the state shows it: a whole percentage, told only when it changes,
// so a package causes at most 101 publications however it arrives.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vigil::app::update {

class DownloadProgress {
 public:
  // Counts a received piece. Answers the new percentage when it differs from the last one told
  // (which starts at 0): received × 100 ÷ total, at most 100 (a total of 0 counts as 1); 0 while
  // the total is unknown.
  std::optional<std::uint8_t> add(std::size_t piece, std::optional<std::uint64_t> total);

 private:
  std::uint64_t received_ = 0;
  std::uint8_t last_ = 0;
};

}  // namespace vigil::app::update
