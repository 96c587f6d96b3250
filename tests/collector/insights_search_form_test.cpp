#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "base/whitespace.hpp"
#include "collector/insights/text.hpp"

namespace vigil {
namespace {

namespace fs = std::filesystem;

// The window folds case from a table so that its marks and its preview's list search meet a text
// as this search does. The table must be this folding, character by character; with
// VIGIL_WRITE_FOLD_TABLE set, the test writes it anew instead (after a utf8proc update).
TEST(SearchForm, TheWindowsFoldTableIsThisFolding) {
  const fs::path path = fs::path(VIGIL_UI_SOURCE) / "caseFolding.json";
  nlohmann::ordered_json want = nlohmann::ordered_json::object();
  SearchForm form;
  for (std::int32_t cp = 0; cp < 0x110000; ++cp) {
    // White space is the search's own rule, not case.
    if (!utf8proc_codepoint_valid(cp) || is_unicode_space(static_cast<char32_t>(cp))) continue;
    utf8proc_uint8_t buf[4];
    const std::string ch(reinterpret_cast<const char*>(buf),
                         static_cast<std::size_t>(utf8proc_encode_char(cp, buf)));
    if (const std::string_view folded = form(ch); folded != ch) want[ch] = std::string(folded);
  }
  ASSERT_GT(want.size(), 1000u);
  if (std::getenv("VIGIL_WRITE_FOLD_TABLE") != nullptr) {
    std::ofstream(path, std::ios::binary) << want.dump(1, ' ', true) << '\n';
    GTEST_SKIP() << "wrote " << path;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::stringstream text;
  text << in.rdbuf();
  const auto table = nlohmann::ordered_json::parse(text.str());
  // One entry at a time, so a failure names the characters that differ.
  for (const auto& [ch, folded] : want.items()) {
    EXPECT_EQ(table.value(ch, ch), folded.get<std::string>()) << ch;
  }
  for (const auto& [ch, folded] : table.items()) EXPECT_TRUE(want.contains(ch)) << ch;
}

// Texts fold as the window's table reads them: each character on its own, so a folded text is the
// folded characters one after another, also where a character folds to two or three.
TEST(SearchForm, FoldsATextCharacterByCharacter) {
  SearchForm form;
  EXPECT_EQ(form("Straße"), "strasse");
  EXPECT_EQ(form("ẞ"), "ss");
  EXPECT_EQ(form("İstanbul"), "i\u0307stanbul");
  EXPECT_EQ(form("ΐ"), "\u03b9\u0308\u0301");
  EXPECT_EQ(form("\u0345"), "\u03b9");
  EXPECT_EQ(form("  Fix\tThe\u00a0PARSER "), "fix the parser");
}

}  // namespace
}  // namespace vigil
