/*
 * Checks raw bytes for valid UTF-8 with simdjson's validator.
 */
#include "collector/util/utf8.hpp"

#include <simdjson.h>

namespace vigil {

bool is_valid_utf8(std::string_view bytes) { return simdjson::validate_utf8(bytes.data(), bytes.size()); }

}  // namespace vigil
