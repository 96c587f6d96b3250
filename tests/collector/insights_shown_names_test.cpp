#include "collector/insights/shown_names.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace vigil {
namespace {

// One table of cases for this and the window's model names (ui/src/shownNames.test.ts reads it
// too), so the search finds a session by the model its row reads.
nlohmann::json shown_names() {
  std::ifstream in(std::string(VIGIL_TEST_FIXTURES) + "/search/shown_names.json", std::ios::binary);
  return nlohmann::json::parse(in);
}

TEST(ShownNames, ReadAsTheWindowShowsThem) {
  const auto cases = shown_names();
  ASSERT_FALSE(cases["models"].empty());
  for (const auto& c : cases["models"]) {
    EXPECT_EQ(model_label(c[0].get<std::string>()), c[1].get<std::string>()) << c[0];
  }
}

}  // namespace
}  // namespace vigil
