#pragma once
// A real store in a temporary folder, filled by plain SQL the way the scan leaves it, and read
// back through the views' read-only path.
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/time.hpp"
#include "collector/insights/input.hpp"
#include "collector/store.hpp"
#include "support/temp_dir.hpp"

namespace vigil::test {

// An RFC 3339 time as Unix milliseconds; the fixtures' times are all valid.
inline std::int64_t ms(std::string_view rfc3339) {
  return to_unix_ms(parse_rfc3339(rfc3339).value());
}

class InsightsStore {
 public:
  InsightsStore() {
    CollectorConfig c;
    c.data_dir = dir_.path();
    c.roots = ToolRoots{};
    auto opened = open_store(std::move(c));
    if (!opened) throw std::runtime_error(opened.error().message);
    collector_ = std::move(*opened);
  }

  SQLite::Database& db() { return collector_.db(); }
  // The read-write handle, as the collector thread holds it.
  const Collector& collector() const { return collector_; }
  void exec(const std::string& sql) { db().exec(sql); }

  // A `sessions` row; the optional columns are SQL expressions ("NULL", "'text'").
  void session(const std::string& tool, const std::string& id, const std::string& started = "NULL",
               const std::string& last = "NULL", const std::string& name = "NULL",
               const std::string& cwd = "NULL", const std::string& parent = "NULL",
               const std::string& git_branch = "NULL", const std::string& branch = "NULL") {
    exec(
        "INSERT INTO sessions(tool,session_id,started_at,last_activity_at,name,cwd,parent_session_id,"
        "git_branch,branch) VALUES('" +
        tool + "','" + id + "'," + started + "," + last + "," + name + "," + cwd + "," + parent + "," +
        git_branch + "," + branch + ")");
  }

  // A `usage_q` row with the given quarter text and counters.
  void quarter(const std::string& tool, const std::string& id, const std::string& q, const std::string& model,
               std::int64_t requests, std::int64_t input, std::int64_t output = 0,
               std::int64_t cache_read = 0, std::int64_t cw5 = 0, std::int64_t cw1h = 0,
               std::int64_t reasoning = 0) {
    exec(
        "INSERT INTO usage_q(tool,session_id,q,model,tier,route,requests,input,output,cache_read,cw5,cw1h,"
        "reasoning) VALUES('" +
        tool + "','" + id + "','" + q + "','" + model + "','standard',''," + std::to_string(requests) + "," +
        std::to_string(input) + "," + std::to_string(output) + "," + std::to_string(cache_read) + "," +
        std::to_string(cw5) + "," + std::to_string(cw1h) + "," + std::to_string(reasoning) + ")");
  }

  // What a view job sees: its own read-only connection and a fresh read.
  LocalData load() {
    auto ro = open_store_readonly(dir_.path());
    if (!ro) throw std::runtime_error(ro.error().message);
    auto data = read_local_data(**ro);
    if (!data) throw std::runtime_error(data.error().message);
    return std::move(*data);
  }

  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  Collector collector_;
};

}  // namespace vigil::test
