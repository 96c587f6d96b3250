/*
 * Checks that parse_json and parse_json_as accept exactly one complete JSON value. They must
 * refuse nesting past kMaxJsonNesting, bytes after the value, embedded NULs, and empty or
 * truncated text, and a caller may pass its own depth limit and an event callback. Depth counting
 * has to skip brackets inside strings, including those after an escaped quote.
 */
#include "base/json_parse.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vigil {
namespace {

// Gives levels opening brackets, then as many closing ones, so nested(2) is "[[]]", two levels
// deep.
std::string nested(std::size_t levels, char open = '[', char close = ']') {
  return std::string(levels, open) + std::string(levels, close);
}

TEST(JsonParse, RefusesHostileTextsBeforeBuildingAValue) {
  using namespace std::string_literals;
  struct Case {
    std::string name, text;
    bool accepted;
  };
  const Case cases[] = {
      {"object", R"({"a":[1,{"b":null}]})", true},
      {"white space around", " \n{\"a\":1}\t\r\n", true},
      {"scalar", "3", true},
      {"nesting at the limit", nested(kMaxJsonNesting), true},
      {"one level deeper", nested(kMaxJsonNesting + 1), false},
      {"objects one level deeper",
       std::string(kMaxJsonNesting, '[') + "{}" + std::string(kMaxJsonNesting, ']'), false},
      // 100,000 levels once ended the process; the parse must refuse, not recurse.
      {"100,000 open brackets", std::string(100'000, '['), false},
      {"brackets inside strings", "{\"a\":\"" + std::string(2'000, '[') + "\"}", true},
      {"escaped quote keeps the string open", R"(["\"[[[[", 1])", true},
      {"NUL then junk after the value", "{\"a\":1}\0junk"s, false},
      {"NUL right after the value", "{\"a\":1}\0"s, false},
      {"NUL inside a string", "[\"a\0b\"]"s, false},
      {"NUL after a backslash", "[\"a\\\0\"]"s, false},
      {"junk after the value", R"({"a":1} x)", false},
      {"second value", R"({"a":1}{"b":2})", false},
      {"empty", "", false},
      {"truncated", R"({"a":)", false},
  };
  // Both entry points run every row, so the untyped and typed parses keep the same verdicts.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_json(c.text).has_value(), c.accepted) << c.name;
    EXPECT_EQ(parse_json_as<nlohmann::json>(c.text).has_value(), c.accepted) << c.name;
  }
}

TEST(JsonParse, SaysWhyAndHonoursACallersLimitAndWatch) {
  // The third argument lowers the limit to 4, so five levels fail with invalid_input and four
  // pass.
  const auto deep = parse_json_as<Json>(nested(5), nullptr, 4);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().kind, ErrorKind::invalid_input);
  EXPECT_EQ(deep.error().message, "the JSON text nests deeper than 4 levels");
  EXPECT_TRUE(parse_json_as<Json>(nested(4), nullptr, 4));

  int keys = 0;
  const auto watched =
      parse_json_as<Json>(R"({"a":1,"b":{"c":2}})", [&](int, Json::parse_event_t event, Json&) {
        if (event == Json::parse_event_t::key) ++keys;
        return true;
      });
  ASSERT_TRUE(watched);
  // Keys a, b and the nested c each raise a key event, so nested objects are watched too.
  EXPECT_EQ(keys, 3);
  // Key order is kept: the text is a format of its own wherever it is written back.
  EXPECT_EQ(watched->dump(), R"({"a":1,"b":{"c":2}})");
}

}  // namespace
}  // namespace vigil
