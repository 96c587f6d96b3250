// Stand-in for the redaction module until it is linked in: replaces nothing and applies the cap
// with the truncation marker. Weak, so the real definition wins once it is part of the library.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace vigil {

__attribute__((weak)) std::pair<std::string, std::uint32_t> redact_capped(std::string_view text,
                                                                          std::size_t cap) {
  static constexpr std::string_view kMarker = "\xE2\x80\xA6[truncated]";
  if (text.size() <= cap) return {std::string(text), 0};
  std::size_t cut = cap - kMarker.size();
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return {std::string(text.substr(0, cut)).append(kMarker), 0};
}

}  // namespace vigil
