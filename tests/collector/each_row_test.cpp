#include "collector/each_row.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace vigil {
namespace {

struct Row {
  std::optional<std::string> text;
  std::int64_t number = 0;
  friend bool operator==(const Row&, const Row&) = default;
};

std::vector<Row> read_rows(SQLite::Database& db, std::string_view rest) {
  std::vector<Row> rows;
  each_row(db, "t, n", rest, [&](RowValues row) {
    EXPECT_EQ(row.size(), 2U);
    const auto text = value_text(row[0]);
    rows.push_back(Row{text ? std::optional<std::string>(*text) : std::nullopt, sqlite3_value_int64(row[1])});
  });
  return rows;
}

class EachRow : public ::testing::Test {
 protected:
  void SetUp() override {
    SQLite::Database db(path_.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE items(t TEXT, n INTEGER)");
    db.exec("INSERT INTO items VALUES('b', 2), (NULL, 3), ('a', 1), (x'ff', 4), ('', 5)");
    db.exec("CREATE TABLE empty(t TEXT, n INTEGER)");
  }
  test::TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "rows.sqlite";
};

// Rows come in the query's own order with their values as stored (NULL and blobs are no text),
// read after read on one connection, also a read-only one.
TEST_F(EachRow, VisitsEveryRowInTheQuerysOrder) {
  SQLite::Database db(path_.string(), SQLite::OPEN_READONLY);
  const std::vector<Row> in_table = {{"b", 2}, {std::nullopt, 3}, {"a", 1}, {std::nullopt, 4}, {"", 5}};
  EXPECT_EQ(read_rows(db, "FROM items"), in_table);
  EXPECT_EQ(read_rows(db, "FROM items WHERE n > 2 AND t IS NOT NULL"),
            (std::vector<Row>{{std::nullopt, 4}, {"", 5}}));
  EXPECT_EQ(read_rows(db, "FROM items"), in_table);
  EXPECT_TRUE(read_rows(db, "FROM empty").empty());
}

// A failing query throws as SQLiteCpp does and leaves the connection usable; a visitor's own
// exception ends the read, comes out unchanged, and the next read starts afresh.
TEST_F(EachRow, FailuresComeOutAndTheConnectionStaysUsable) {
  SQLite::Database db(path_.string(), SQLite::OPEN_READWRITE);
  EXPECT_THROW(read_rows(db, "FROM missing"), SQLite::Exception);  // before the first read too
  EXPECT_EQ(read_rows(db, "FROM items").size(), 5U);

  int visited = 0;
  EXPECT_THROW(each_row(db, "n", "FROM items",
                        [&](RowValues) {
                          if (++visited == 2) throw std::runtime_error("stop");
                        }),
               std::runtime_error);
  EXPECT_EQ(visited, 2);
  EXPECT_EQ(read_rows(db, "FROM items").size(), 5U);

  // The function exists for this connection's reads only: SQL that calls it without a read's sink
  // fails instead of reaching into memory.
  EXPECT_THROW(db.exec("SELECT vigil_each_row(1, 2)"), SQLite::Exception);
  EXPECT_THROW(db.exec("SELECT vigil_each_row()"), SQLite::Exception);
  db.exec("INSERT INTO items VALUES('c', 6)");  // the connection still writes
  EXPECT_EQ(read_rows(db, "FROM items").back(), (Row{"c", 6}));
}

}  // namespace
}  // namespace vigil
