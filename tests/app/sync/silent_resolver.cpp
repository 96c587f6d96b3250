// Defined in the test program itself, this getaddrinfo comes before the C library's for every
// library of the process, libcurl's resolver threads included.
#include "app/sync/silent_resolver.hpp"

#include <dlfcn.h>
#include <netdb.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

namespace vigil::test {
namespace {

std::atomic<std::size_t> lookups{0};

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

}  // namespace

std::size_t silent_lookups() {
  return lookups.load();
}

}  // namespace vigil::test

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** res) noexcept {
  if (node != nullptr && std::string_view(node).ends_with(vigil::test::kSilentDomain)) {
    vigil::test::lookups.fetch_add(1);
    // Longer than any bound a test waits for; a thread that still waits for it shows as a test
    // that takes this long.
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return EAI_NONAME;
  }
  static const auto system = reinterpret_cast<vigil::test::GetAddrInfo>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  return system(node, service, hints, res);
}
