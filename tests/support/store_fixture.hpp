#pragma once
// A test whose store is a fresh SQLite file in its own temporary folder, with no assistant
// folders to read.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "collector/store.hpp"
#include "support/temp_dir.hpp"

namespace vigil::test {

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() {
    CollectorConfig config;
    config.data_dir = dir_.path();
    config.roots = ToolRoots{};
    auto c = open_store(config);
    if (!c) throw std::runtime_error(c.error().message);
    collector_ = std::move(*c);
  }

  SQLite::Database& db() { return collector_.db(); }
  std::int64_t count(const std::string& sql) { return db().execAndGet(sql).getInt64(); }

  TempDir dir_;
  Collector collector_;
};

}  // namespace vigil::test
