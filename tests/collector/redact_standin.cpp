// Until the redaction module is part of the build, the sink's tests link against this stand-in:
// it replaces nothing and applies the byte cap with the truncation marker. It compiles to nothing
// once the real module is present.
#if !__has_include("collector/redact.hpp")
#include <cstdint>
#include <string>
#include <string_view>

namespace vigil {

struct Redacted {
  std::string text;
  std::uint32_t count = 0;
};

Redacted redact_capped(std::string_view text, std::size_t cap) {
  static constexpr std::string_view kMarker = "\xE2\x80\xA6[truncated]";
  if (text.size() <= cap) return {std::string(text), 0};
  std::size_t cut = cap - kMarker.size();
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return {std::string(text.substr(0, cut)).append(kMarker), 0};
}

}  // namespace vigil
#endif
