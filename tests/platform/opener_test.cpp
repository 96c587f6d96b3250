#include "platform/opener.hpp"

#include <gtest/gtest.h>

namespace vigil::platform {
namespace {

// Only web addresses reach xdg-open; nothing here would start a browser.
TEST(Opener, RefusesEverythingButWebAddresses) {
  for (const char* url : {"file:///etc/passwd", "/etc/passwd", "-h", "--help https://x.example",
                          "javascript:alert(1)", "mailto:a@b.c", "", "https://x.example/\nsecond"}) {
    EXPECT_FALSE(open_url(url).has_value()) << url;
  }
}

}  // namespace
}  // namespace vigil::platform
