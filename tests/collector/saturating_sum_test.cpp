#include "collector/saturating_sum.hpp"

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <string>

namespace vigil {
namespace {

// sat_sum over the rows of a VALUES list that pass `where`, as its type and text.
std::string sat_sum_of(SQLite::Database& db, const std::string& values, const std::string& where = "1") {
  SQLite::Statement q(
      db, "SELECT typeof(s) || ':' || IFNULL(s, '') FROM (SELECT sat_sum(column1) AS s FROM (VALUES " +
              values + ") WHERE " + where + ")");
  return q.executeStep() ? q.getColumn(0).getString() : "<none>";
}

TEST(SaturatingSum, SumsAsSumDoesButStaysAtTheLimits) {
  SQLite::Database db(":memory:", SQLite::OPEN_READWRITE);
  add_saturating_sum(db);
  struct Case {
    const char* values;
    const char* expected;
  };
  const Case cases[] = {
      {"(1),(2),(NULL)", "integer:3"},
      {"(NULL)", "null:"},
      {"(9223372036854775807),(1)", "integer:9223372036854775807"},
      {"(9223372036854775800),(9223372036854775800),(7)", "integer:9223372036854775807"},
      {"(-9223372036854775807),(-9)", "integer:-9223372036854775808"},
      // Texts and blobs read as SUM reads them: a text as a number when it is one, a blob as a real.
      {"('4'),(1)", "integer:5"},
      {"('4'),(x'35'),(1)", "real:10.0"},
      {"(1),(2.5)", "real:3.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(sat_sum_of(db, c.values), c.expected) << c.values;
  // No rows: NULL, as SUM gives.
  EXPECT_EQ(sat_sum_of(db, "(1)", "0"), "null:");
}

}  // namespace
}  // namespace vigil
