// Which of the keyring's items of the record's device is that sign-in's: the one whose token the
// record names, wherever the keyring lists it; and without a token named (an older version's record),
// the one token all the items hold, or none; while an item stays locked, which can't be known.
#include "app/sync/device_token.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vigil::app {
namespace {

enum class Names { sign_in, reset, nothing };

TEST(DeviceToken, TheSignInsOwnItemWhereverItIsAndTheOthersAreOver) {
  const struct {
    const char* what;
    Names names;  // how the record names token-1: as its sign-in's, by its reset (older), or not
    std::vector<std::string> secrets;
    std::size_t locked;
    std::optional<std::string> token;  // what the start signs in with; "locked": ErrorKind::locked
    bool stale;
  } cases[] = {
      {"its own item alone", Names::sign_in, {"token-1"}, 0, "token-1", false},
      {"an older item listed first", Names::sign_in, {"token-0", "token-1"}, 0, "token-1", true},
      {"an older item listed after it", Names::sign_in, {"token-1", "token-0"}, 0, "token-1", true},
      {"its token in two collections", Names::sign_in, {"token-1", "token-1"}, 0, "token-1", false},
      {"beside a locked item", Names::sign_in, {"token-1"}, 1, "token-1", true},
      {"another token beside a locked item", Names::sign_in, {"token-0"}, 1, "locked", false},
      {"a locked item alone", Names::sign_in, {}, 1, "locked", false},
      {"another token alone", Names::sign_in, {"token-0"}, 0, std::nullopt, true},
      {"no item", Names::sign_in, {}, 0, std::nullopt, false},
      {"an older record's reset names it", Names::reset, {"token-0", "token-1"}, 0, "token-1", true},
      {"an older record's reset names another", Names::reset, {"token-0"}, 0, std::nullopt, true},
      {"nothing named, one item", Names::nothing, {"token-0"}, 0, "token-0", false},
      {"nothing named, one token twice", Names::nothing, {"token-0", "token-0"}, 0, "token-0", false},
      {"nothing named, one item beside a locked one", Names::nothing, {"token-0"}, 1, "locked", false},
      {"nothing named, one token twice beside a locked one",
       Names::nothing,
       {"token-0", "token-0"},
       1,
       "locked",
       false},
      {"nothing named, two tokens", Names::nothing, {"token-0", "token-1"}, 0, std::nullopt, false},
      {"nothing named, a locked item alone", Names::nothing, {}, 1, "locked", false},
      {"nothing named, no item", Names::nothing, {}, 0, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Settings record = default_settings();
    record.device_id = "device-1";
    if (c.names == Names::sign_in) record_sign_in_device(record, "device-1", "token-1");
    if (c.names == Names::reset) record_store_reset(record, std::string("token-1"));
    const auto picked = pick_device_token(record, platform::KeyringItems{c.secrets, c.locked});
    if (c.token == "locked") {
      ASSERT_FALSE(picked) << picked->token.value_or("no token");
      EXPECT_EQ(picked.error().kind, ErrorKind::locked);
      continue;
    }
    ASSERT_TRUE(picked) << picked.error().message;
    EXPECT_EQ(picked->token, c.token);
    EXPECT_EQ(picked->stale, c.stale);
  }
}

TEST(DeviceToken, ARemovalKeepsOnlyTheItemsThatHoldTheTokenTheRecordNames) {
  Settings record = default_settings();
  record.device_id = "device-1";
  EXPECT_FALSE(keep_recorded_token(record)) << "nothing can be told apart";
  record_sign_in_device(record, "device-1", "token-1");
  const platform::KeepSecret keep = keep_recorded_token(record);
  ASSERT_TRUE(keep);
  EXPECT_TRUE(keep("token-1"));
  EXPECT_FALSE(keep("token-0"));
  EXPECT_FALSE(keep(token_fingerprint("token-1"))) << "a secret is compared as a token, never a name";
}

}  // namespace
}  // namespace vigil::app
