#pragma once
// Name resolution in this test program is the system's, except for names under kSilentDomain:
// those are never answered (the caller's resolver thread waits a minute, then is told the name
// is unknown), as a hung resolver does.
#include <cstddef>

namespace vigil::test {

inline constexpr const char* kSilentDomain = ".silent.invalid";

// How many lookups of a silent name have started.
std::size_t silent_lookups();

}  // namespace vigil::test
