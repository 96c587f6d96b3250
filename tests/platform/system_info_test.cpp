/*
 * Checks that os_pretty_name takes PRETTY_NAME from an os-release style file, undoing double
 * quotes, single quotes and backslash escapes, and gives nothing for an empty value, an absent key
 * or an absent file; host_name is checked only for a non-empty answer.
 */
#include "platform/system_info.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vigil::platform {
namespace {

TEST(SystemInfo, ReadsPrettyNameWithItsQuotingUndone) {
  test::TempDir dir;
  const auto file = dir.path() / "os-release";
  // An empty quoted value counts as no name, just like a file without PRETTY_NAME.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Single quoted'\n", "Single quoted"},
      {"PRETTY_NAME=Bare\n", "Bare"},
      {"PRETTY_NAME=\"A \\\"quoted\\\" \\$name\"\n", "A \"quoted\" $name"},
      {"PRETTY_NAME=\"\"\n", std::nullopt},
      {"NAME=Other\n", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    // One file is rewritten for every row, so each read sees only that row's text.
    test::write_file(file, text);
    EXPECT_EQ(os_pretty_name(file), expected) << text;
  }
  EXPECT_EQ(os_pretty_name(dir.path() / "missing"), std::nullopt);
  const auto host = host_name();
  ASSERT_TRUE(host);
  EXPECT_FALSE(host->empty());
}

}  // namespace
}  // namespace vigil::platform
