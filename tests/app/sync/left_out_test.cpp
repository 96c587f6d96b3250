// A signed-in engine's passes against the fake service over a Codex home whose sessions folder was
// left open to every user (mode 0777, as a tool run under umask 000 leaves it): a rollout another
// user put in a subfolder there is never sent and never counted, the user's own are sent, and the
// log names the other user's file once, and again only once another file takes its name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/sync/engine.hpp"
#include "app/sync/signed_in.hpp"
#include "collector/roots.hpp"
#include "support/codex_rollout.hpp"
#include "support/temp_dir.hpp"

namespace vigil::app {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 12345;

void write_as(const fs::path& path, const std::string& text, uid_t owner) {
  vigil::test::write_file(path, text);
  ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
}

TEST(LeftOut, AnotherUsersSessionBelowATranscriptFolderIsNeverSent) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of other users need root to make";
  vigil::test::TempDir home;
  const fs::path sessions = home / ".codex/sessions";
  const fs::path day = sessions / "2025/03/01";
  fs::create_directories(day);
  for (fs::path p = day; p != home / ".codex"; p = p.parent_path()) fs::permissions(p, fs::perms::all);
  write_as(day / "rollout-2025-03-01T10-00-00-mine-1.jsonl", vigil::test::codex_rollout_an_hour_ago("mine-1"),
           0);
  const fs::path theirs = day / "rollout-2025-03-01T10-00-00-theirs-1.jsonl";
  write_as(theirs, vigil::test::codex_rollout_an_hour_ago("theirs-1"), kOther);

  test::SignedIn s(tool_homes(home.path(), std::nullopt, std::nullopt));
  const auto sent = [&] {
    std::string bodies;
    for (const auto& r : s.service.requests_to("POST", "/v1/desktop/ingest")) bodies += r.body;
    return bodies;
  };
  const auto left_out_lines = [&] {
    std::lock_guard lock(s.harness->log_mutex);
    std::vector<std::string> lines;
    for (const auto& line : s.harness->log) {
      if (line.starts_with("left out ")) lines.push_back(line);
    }
    return lines;
  };

  PassResult pass = s.pass(s.first_schedule());
  ASSERT_TRUE(pass.outcome) << pass.outcome.error().message;
  EXPECT_NE(sent().find("mine-1"), std::string::npos) << "the user's own session goes";
  const std::vector<std::string> named = {"left out " + theirs.string() +
                                          ", which belongs to uid 12345: nothing in it is read as yours"};
  EXPECT_EQ(left_out_lines(), named);
  const ToolSyncState codex = s.engine().status.get().tools.at(1);
  ASSERT_EQ(codex.tool, "codex");
  EXPECT_EQ(codex.files, 1u) << "their file is none of the user's";
  EXPECT_EQ(codex.errors, 0u) << "nor a failure of the user's";

  // It grows, and is refused again at every pass, unsent, without another line in the log.
  std::ofstream(theirs, std::ios::app) << vigil::test::codex_rollout_an_hour_ago("theirs-1");
  pass = s.pass(pass.schedule);
  ASSERT_TRUE(pass.outcome) << pass.outcome.error().message;
  EXPECT_EQ(left_out_lines(), named);

  // Another file of theirs at the same name is named again.
  write_as(day / "next", vigil::test::codex_rollout_an_hour_ago("theirs-2"), kOther);
  fs::rename(day / "next", theirs);
  pass = s.pass(pass.schedule);
  ASSERT_TRUE(pass.outcome) << pass.outcome.error().message;
  EXPECT_EQ(left_out_lines().size(), 2u);

  EXPECT_EQ(sent().find("theirs-"), std::string::npos) << "nothing of theirs was ever sent";
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM sessions"), 1);
}

}  // namespace
}  // namespace vigil::app
