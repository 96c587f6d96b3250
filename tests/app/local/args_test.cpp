// Reading the local-data commands' arguments: the Filter in both its forms, and the optional
// page arguments, with the complaints the page gets back.
#include "app/local/args.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace vigil::app::local {
namespace {

// One row of the filter table. A filled want means reading must succeed, and complaint is then the
// empty string. An empty want means reading must fail with complaint as the message tail.
struct FilterCase {
  const char* name;
  const char* json;  // the `filter` value
  // Either the filter read, or the complaint after "invalid args `filter` for command `stats_models`: ".
  std::optional<Filter> want;
  const char* complaint;
};

// Compares the four fields one by one: tool, from, to and project.
bool same(const Filter& a, const Filter& b) {
  return a.tool == b.tool && a.from == b.from && a.to == b.to && a.project == b.project;
}

// The ends of the signed 64-bit range, used to show that both bounds are accepted as from and to.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Keys are matched case-sensitively: "Tool":1 is ignored rather than rejected. A null tool or
// project reads as absent. The array form is read by position: tool, from, to, project. When both
// ends are missing, from is reported first. Numbers are taken by their JSON form, so 1e3 is the
// floating point 1000.0 and is refused. 2^63 is refused as an out-of-range integer, while 2^64
// only fits a floating point and is refused as a wrong type.
TEST(FilterArg, ReadsObjectsAndArraysAndNamesWhatIsWrong) {
  const FilterCase cases[] = {
      {"object, all fields", R"({"tool":"codex","from":1,"to":2,"project":"p"})", Filter{"codex", 1, 2, "p"},
       ""},
      {"keys in any order, extra keys ignored", R"({"x":[1],"project":null,"to":5,"from":-5,"Tool":1})",
       Filter{std::nullopt, -5, 5, std::nullopt}, ""},
      {"the 64-bit ends", R"({"from":-9223372036854775808,"to":9223372036854775807})",
       Filter{std::nullopt, kMin, kMax, std::nullopt}, ""},
      {"empty texts are kept", R"({"tool":"","from":0,"to":1,"project":""})", Filter{"", 0, 1, ""}, ""},
      {"array form", R"(["claude_code",10,20,null])", Filter{"claude_code", 10, 20, std::nullopt}, ""},
      {"no from", R"({"to":5})", std::nullopt, "missing field `from`"},
      {"no to", R"({"from":5})", std::nullopt, "missing field `to`"},
      {"neither", R"({"tool":null})", std::nullopt, "missing field `from`"},
      {"from a fraction", R"({"from":1.5,"to":5})", std::nullopt,
       "invalid type: floating point `1.5`, expected i64"},
      {"from with an exponent", R"({"from":1e3,"to":5000})", std::nullopt,
       "invalid type: floating point `1000.0`, expected i64"},
      {"from a string", R"({"from":"1","to":5})", std::nullopt, "invalid type: string \"1\", expected i64"},
      {"from null", R"({"from":null,"to":5})", std::nullopt, "invalid type: null, expected i64"},
      {"to beyond 2^63 - 1", R"({"from":0,"to":9223372036854775808})", std::nullopt,
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"to beyond 2^64", R"({"from":0,"to":18446744073709551616})", std::nullopt,
       "invalid type: floating point `1.8446744073709552e+19`, expected i64"},
      {"tool a number", R"({"tool":7,"from":0,"to":1})", std::nullopt,
       "invalid type: integer `7`, expected a string"},
      {"project a list", R"({"from":0,"to":1,"project":[]})", std::nullopt,
       "invalid type: sequence, expected a string"},
      {"not a record", R"("last week")", std::nullopt,
       "invalid type: string \"last week\", expected struct Filter"},
      {"null", "null", std::nullopt, "invalid type: null, expected struct Filter"},
      {"short array", R"([null,0,1])", std::nullopt,
       "invalid length 3, expected struct Filter with 4 elements"},
      {"array with a bad member", R"([null,0,true,null])", std::nullopt,
       "invalid type: boolean `true`, expected i64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case's text is placed under the "filter" key to build the whole argument object.
    const Json args = Json::parse(std::string(R"({"filter":)") + c.json + "}");
    const auto got = filter_arg("stats_models", args);
    if (c.want) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_TRUE(same(*got, *c.want));
    } else {
      ASSERT_FALSE(got);
      // Every failure is invalid_input, and its message is prefixed with the key and the command.
      EXPECT_EQ(got.error().kind, ErrorKind::invalid_input);
      EXPECT_EQ(got.error().message,
                std::string("invalid args `filter` for command `stats_models`: ") + c.complaint);
    }
  }
}

// An empty object, a key in the wrong case and null arguments all read as a missing filter. The
// command's name appears in both the prefix and the sentence.
TEST(FilterArg, MissingFilterNamesTheCommandTwice) {
  for (const char* args : {"{}", R"({"Filter":{"from":0,"to":1}})", "null"}) {
    const auto got = filter_arg("stats_projects", Json::parse(args));
    ASSERT_FALSE(got);
    EXPECT_EQ(
        got.error().message,
        "invalid args `filter` for command `stats_projects`: command stats_projects missing required key "
        "filter");
  }
}

// Only from < to passes. Equal ends, such as (0, 0), count as empty, and so does a reversed range
// such as (5, 4) or (kMax, kMin). (-1, 0) passes as the smallest range.
TEST(FilterArg, DateRangeMustNotBeEmpty) {
  EXPECT_TRUE(check_date_range(Filter{std::nullopt, kMin, kMax, std::nullopt}));
  EXPECT_TRUE(check_date_range(Filter{std::nullopt, -1, 0, std::nullopt}));
  for (const auto& [from, to] : {std::pair{0L, 0L}, std::pair{5L, 4L}, std::pair{kMax, kMin}}) {
    const auto r = check_date_range(Filter{std::nullopt, from, to, std::nullopt});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "The date range is empty.");
  }
}

// A string gives its value, while null or an absent key gives nullopt. Counts accept 0 up to the
// u64 maximum. A negative count is refused as a value, and a fraction as a type. A text read of a
// number is refused by type. The required text_arg reports a missing key where the optional
// readers return nullopt.
TEST(PageArgs, OptionalTextsAndCounts) {
  const Json args = Json::parse(
      R"({"query":"abc","sort":null,"limit":18446744073709551615,"offset":0,"neg":-1,"half":0.5,"s":"3"})");
  EXPECT_EQ(optional_text_arg("list_sessions", args, "query").value(), "abc");
  EXPECT_EQ(optional_text_arg("list_sessions", args, "sort").value(), std::nullopt);
  EXPECT_EQ(optional_text_arg("list_sessions", args, "absent").value(), std::nullopt);
  EXPECT_EQ(optional_count_arg("list_sessions", args, "limit").value(),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(optional_count_arg("list_sessions", args, "offset").value(), 0u);
  EXPECT_EQ(optional_count_arg("list_sessions", args, "absent").value(), std::nullopt);
  EXPECT_EQ(optional_count_arg("list_sessions", args, "neg").error().message,
            "invalid args `neg` for command `list_sessions`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(
      optional_count_arg("list_sessions", args, "half").error().message,
      "invalid args `half` for command `list_sessions`: invalid type: floating point `0.5`, expected u64");
  EXPECT_EQ(optional_text_arg("list_sessions", args, "limit").error().message,
            "invalid args `limit` for command `list_sessions`: invalid type: integer `18446744073709551615`, "
            "expected a string");
  EXPECT_EQ(text_arg("session_detail", args, "id").error().message,
            "invalid args `id` for command `session_detail`: command session_detail missing required key id");
}

}  // namespace
}  // namespace vigil::app::local
