#pragma once
// The look-back period of a scan: how far back files and records are read.
#include <cstdint>

#include "base/time.hpp"

namespace vigil {

// The start of the period of `lookback_days` days (0 counting as 1) that ends at `now`. A period
// reaching past the earliest instant the clock can hold starts there, so that it means
// "everything" (the service may send any 32-bit look-back) rather than a start that wrapped around.
SysTime lookback_start(SysTime now, std::uint32_t lookback_days);

}  // namespace vigil
