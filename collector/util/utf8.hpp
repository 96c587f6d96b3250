#pragma once
// UTF-8 validity of raw bytes (file names, record texts).
#include <string_view>

namespace vigil {

bool is_valid_utf8(std::string_view bytes);

}  // namespace vigil
