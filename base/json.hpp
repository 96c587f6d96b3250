#pragma once
// The JSON convention. Writing: nlohmann's ordered_json, so that key order follows insertion
// wherever the order is part of a format. Hot-path strict reading is simdjson On-Demand, included
// only by the .cpp files that parse assistant records (it is a heavy header).
#include <nlohmann/json_fwd.hpp>

namespace vigil {
using Json = nlohmann::ordered_json;
}  // namespace vigil
