// The judged open: a file is read as the user's only when the descriptor opened passes the rule
// (owner the user or root, no other user may write), judged for every file on its own, with what
// one judge keeps never handed to a file it doesn't fit.
#include "collector/judged_open.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "collector/insights/session_file.hpp"
#include "collector/reader.hpp"
#include "collector/readers/file_bytes.hpp"
#include "support/access_acl.hpp"
#include "support/system_accounts.hpp"
#include "support/temp_dir.hpp"

namespace vigil {
namespace {

namespace fs = std::filesystem;
using platform::OthersHand;

constexpr uid_t kOther = 12345;

// Writes `path` as `owner` and `group` with `mode`.
void make_file(const fs::path& path, uid_t owner, gid_t group, mode_t mode) {
  test::write_file(path, "{}\n");
  ASSERT_EQ(::chown(path.c_str(), owner, group), 0);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// One judge for every file, as a scan has: each file is judged on its own descriptor, with its own
// access control list, and what was found for one never decides for the next. Judged for a user
// who is not root, with real groups: the rule asks the system's databases who is in them.
TEST(JudgedReads, EachFileIsJudgedOnItsOwnUnderOneScope) {
  if (::geteuid() != 0) GTEST_SKIP() << "users and groups need root to make";
  test::SystemAccounts accounts;
  const auto groups = accounts.add_shared_groups();
  ASSERT_TRUE(groups);
  const uid_t user = groups->user;
  const struct {
    const char* what;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool acl;
    OthersHand hand;
  } cases[] = {
      {"the user's", user, groups->own, 0644, false, OthersHand::none},
      {"root's", 0, 0, 0644, false, OthersHand::none},
      {"another user's", groups->other, groups->theirs, 0644, false, OthersHand::owner},
      {"one anyone may write", user, groups->own, 0666, false, OthersHand::writer},
      {"the write bit of the user's own group", user, groups->own, 0664, false, OthersHand::none},
      {"the same with a list that lets another write", user, groups->own, 0664, true, OthersHand::writer},
      {"the write bit of a group both are in", user, groups->pair, 0664, false, OthersHand::writer},
      {"the write bit of the other's group", user, groups->theirs, 0664, false, OthersHand::writer},
  };
  test::TempDir dir;
  const JudgedReads reads(user);
  // Forwards and back: a verdict found for one file must not decide for the next.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t n = 0; n < std::size(cases); ++n) {
      const auto& c = cases[round == 0 ? n : std::size(cases) - 1 - n];
      SCOPED_TRACE(c.what);
      const fs::path path = dir / (std::to_string(round) + "-" + std::to_string(n));
      make_file(path, c.owner, c.group, c.mode);
      if (c.acl) {
        ASSERT_TRUE(test::grant_by_acl(path, groups->other));
      }
      const std::size_t refused = reads.refused().size();
      const auto opened = open_judged(path.c_str(), FinalLink::refused);  // root may open any file
      if (c.hand == OthersHand::none) {
        EXPECT_TRUE(opened);
        EXPECT_EQ(reads.refused().size(), refused);
        continue;
      }
      EXPECT_FALSE(opened);
      ASSERT_EQ(reads.refused().size(), refused + 1);
      EXPECT_EQ(reads.refused().back().hand, c.hand);
      EXPECT_EQ(reads.refused().back().path, path.string());
    }
  }
}

// Opened as root, the user here: what another user has a hand in is refused on the descriptor,
// through a link as well, and named once in the scope for each file at each name; a new file at a
// name already refused is named again.
TEST(OpenJudged, RefusesOnTheDescriptorAndNamesEachFileOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of other users need root to make";
  test::TempDir dir;
  const fs::path mine = dir / "mine.jsonl";
  const fs::path theirs = dir / "theirs.jsonl";
  const fs::path open = dir / "open.jsonl";
  const fs::path link = dir / "link.jsonl";
  make_file(mine, 0, 0, 0644);
  make_file(theirs, kOther, kOther, 0644);
  make_file(open, 0, 0, 0666);
  fs::create_symlink(theirs, link);

  const JudgedReads reads;
  EXPECT_TRUE(open_judged(mine.c_str(), FinalLink::refused));
  for (const fs::path& refused : {theirs, theirs, open, link}) {
    const auto opened = open_judged(refused.c_str(), FinalLink::followed);
    ASSERT_FALSE(opened) << refused;
    EXPECT_EQ(opened.error(), (Error{ErrorKind::foreign, std::string(kForeignFile)}));
  }
  const auto not_followed = open_judged(link.c_str(), FinalLink::refused);
  ASSERT_FALSE(not_followed);
  EXPECT_EQ(not_followed.error(), (Error{ErrorKind::io, std::string(kNotRegularFile)}));

  ASSERT_EQ(reads.refused().size(), 3u);
  EXPECT_EQ(reads.refused()[0].path, theirs.string());
  EXPECT_EQ(reads.refused()[0].hand, OthersHand::owner);
  EXPECT_EQ(reads.refused()[0].owner, kOther);
  EXPECT_EQ(reads.refused()[1].path, open.string());
  EXPECT_EQ(reads.refused()[1].hand, OthersHand::writer);
  EXPECT_EQ(reads.refused()[1].mode, 0666u);
  EXPECT_EQ(reads.refused()[2].path, link.string());
  EXPECT_EQ(reads.refused()[2].file_id, reads.refused()[0].file_id);

  // Another file of theirs put in its place (made before the first goes, so it is another inode).
  make_file(dir / "next", kOther, kOther, 0644);
  fs::rename(dir / "next", theirs);
  EXPECT_FALSE(open_judged(theirs.c_str(), FinalLink::refused));
  ASSERT_EQ(reads.refused().size(), 4u);
  EXPECT_EQ(reads.refused()[3].path, theirs.string());
  EXPECT_NE(reads.refused()[3].file_id, reads.refused()[0].file_id);

  // An inner scope takes what is refused inside it; outside every scope it is refused all the same.
  {
    const JudgedReads inner;
    EXPECT_FALSE(open_judged(open.c_str(), FinalLink::refused));
    EXPECT_EQ(inner.refused().size(), 1u);
  }
  EXPECT_EQ(reads.refused().size(), 4u);
}

TEST(OpenJudged, OutsideEveryScopeAFileIsRefusedAllTheSame) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of other users need root to make";
  test::TempDir dir;
  make_file(dir / "theirs", kOther, kOther, 0644);
  const auto opened = open_judged((dir / "theirs").c_str(), FinalLink::refused);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, ErrorKind::foreign);
}

// Every way the collector opens a file, beyond the scan's: the views' re-reads of session files
// (transcripts, titles, rate limits) and the files the readers read beside the ones they are handed
// (following a link there). Each reads the user's own file and nothing of another user's, reached
// directly or through a link.
TEST(OpenJudged, EveryWayTheCollectorOpensAFileRefusesAnotherUsersFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of other users need root to make";
  test::TempDir dir;
  make_file(dir / "mine.jsonl", 0, 0, 0644);
  make_file(dir / "theirs.jsonl", kOther, kOther, 0644);
  fs::create_symlink(dir / "theirs.jsonl", dir / "link.jsonl");
  const struct {
    const char* what;
    std::function<bool(const fs::path&)> reads;
  } ways[] = {
      {"open_session_file", [](const fs::path& p) { return open_session_file(p).has_value(); }},
      {"tail_lines", [](const fs::path& p) { return !tail_lines(p).empty(); }},
      {"read_tail", [](const fs::path& p) { return read_tail(p).has_value(); }},
      {"read_file_bytes", [](const fs::path& p) { return read_file_bytes(p, 1024, false).has_value(); }},
      {"open_source_file", [](const fs::path& p) { return open_source_file(p).has_value(); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    const JudgedReads reads;
    EXPECT_TRUE(way.reads(dir / "mine.jsonl"));
    EXPECT_FALSE(way.reads(dir / "theirs.jsonl"));
    EXPECT_FALSE(way.reads(dir / "link.jsonl"));
    EXPECT_FALSE(reads.refused().empty());
  }
}

}  // namespace
}  // namespace vigil
