// The package's signature (minisign, checked with libsodium) and the signed version it must name.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/api/http_client.hpp"
#include "app/context/app_config.hpp"
#include "app/update/minisign.hpp"
#include "app/update/updater.hpp"
#include "release_kit.hpp"

namespace vigil::app::update {
namespace {

using test::test_keys;

// The bytes that every signature in this file covers; the tampered and truncated cases are built
// from it, so changing it changes them all together.
const std::string kData = "the package's bytes\n";

// Parses the kit's trusted public key afresh on each call and throws if it fails, so a broken key
// stops the test instead of reaching the checks as an error value.
PublicKey trusted_key() {
  auto key = parse_public_key(test_keys().trusted.pubkey());
  if (!key) throw std::runtime_error(key.error().message);
  return *key;
}

TEST(MinisignTest, ChecksBothSignatureFormsAndAnswersTheTrustedComment) {
  // Signs once in each form that the kit's sign offers. Both forms must verify and give back the
  // trusted comment exactly, tab included.
  for (bool legacy : {false, true}) {
    const auto sig = test_keys().trusted.sign(kData, "timestamp:1\tversion:0.5.0", legacy);
    auto comment = verify_signature(trusted_key(), sig, kData);
    ASSERT_TRUE(comment) << comment.error().message;
    EXPECT_EQ(*comment, "timestamp:1\tversion:0.5.0");
  }
}

TEST(MinisignTest, RefusesAnythingThatDoesNotHold) {
  const auto sig = test_keys().trusted.sign(kData, "version:0.5.0");
  std::string tampered = kData;
  // Flipping one bit keeps the length, so only the content differs from what was signed.
  tampered[3] ^= 0x01;
  const auto foreign = test_keys().other.sign(kData, "version:0.5.0");

  // The same signature file with its trusted comment changed: the global signature catches it.
  std::string recommented = test::from_base64(sig);
  // Both version texts are 13 characters long, so the decoded signature file keeps its layout and
  // only the comment's content changes.
  recommented.replace(recommented.find("version:0.5.0"), 13, "version:9.9.9");

  const struct {
    const char* what;
    std::string signature;
    std::string data;
  } cases[] = {
      {"tampered data", sig, tampered},
      {"truncated data", sig, kData.substr(0, kData.size() - 1)},
      {"another key", foreign, kData},
      {"changed trusted comment", test::to_base64(recommented), kData},
      {"not base64", "%%%", kData},
      {"not a signature file", test::to_base64("hello\nworld\n"), kData},
      {"empty", "", kData},
  };
  // Each case must fail with invalid_input. The kind is checked only after a failure, so a case
  // that is wrongly accepted is reported once, not twice.
  for (const auto& c : cases) {
    auto comment = verify_signature(trusted_key(), c.signature, c.data);
    EXPECT_FALSE(comment) << c.what;
    if (!comment) {
      EXPECT_EQ(comment.error().kind, ErrorKind::invalid_input) << c.what;
    }
  }
}

TEST(MinisignTest, ReadsTheCompiledInKeyAndRefusesOthers) {
  // The key built into the app config must parse, so a broken release key fails here rather than
  // at update time.
  EXPECT_TRUE(parse_public_key(context::build_app_config().updater.pubkey));
  EXPECT_TRUE(parse_public_key(test_keys().other.pubkey()));
  // Each text, from empty to a signature-file layout with no usable key, must be refused.
  for (const std::string& text : std::vector<std::string>{
           "", "abc", test::to_base64("untrusted comment: x\n"),
           test::to_base64("untrusted comment: x\nRWQ=\n"), test::to_base64("RWQTzLZd\n")}) {
    EXPECT_FALSE(parse_public_key(text)) << text;
  }
}

// Only a whole space- or tab-separated field named exactly version counts. Two such fields are
// refused rather than picking one, and a longer name ending in version does not count.
TEST(SignedVersionTest, TakesTheOneVersionField) {
  EXPECT_EQ(signed_version("version:0.5.0"), "0.5.0");
  EXPECT_EQ(signed_version("timestamp:17 file:x.tar.zst\tversion:0.5.0-rc.1 hashed"), "0.5.0-rc.1");
  EXPECT_FALSE(signed_version("timestamp:17 file:x.tar.zst"));
  EXPECT_FALSE(signed_version("version:0.5.0 version:0.6.0"));
  EXPECT_FALSE(signed_version("myversion:0.5.0"));
}

class VerifyTest : public ::testing::Test {
 protected:
  // Builds a real Updater with a local https URL, the trusted key by default and a running version
  // of 0.4.3. It throws if building fails, so the checks below exercise verify alone.
  Updater updater(const std::string& pubkey = test_keys().trusted.pubkey()) {
    auto http = api::HttpClient::create();
    if (!http) throw std::runtime_error(http.error().message);
    auto built = Updater::build({"https://127.0.0.1/latest.json", pubkey, "0.4.3", *http});
    if (!built) throw std::runtime_error(built.error().message);
    return *std::move(built);
  }
  // No notes. The URL is never fetched, because verify is given the bytes directly.
  Release release(std::string version, std::string signature) {
    return Release{std::move(version), std::nullopt, "https://127.0.0.1/p", std::move(signature)};
  }
};

TEST_F(VerifyTest, RequiresTheSignedVersionToBeTheOfferedAndNewerOne) {
  const auto& key = test_keys().trusted;
  EXPECT_TRUE(updater().verify(release("0.5.0", key.sign(kData, "timestamp:1\tversion:0.5.0")), kData));
  const struct {
    const char* what;
    std::string offered;
    std::string comment;
  } refused[] = {
      {"an older signed version offered as newer", "0.5.0", "version:0.4.0"},
      {"no version in the comment", "0.5.0", "timestamp:1"},
      {"the running version", "0.4.3", "version:0.4.3"},
      {"an older version", "0.4.0", "version:0.4.0"},
      {"the same version written otherwise", "0.5.0", "version:0.5.0+b"},
  };
  // The signed version must be the offered one and newer than 0.4.3. A version of equal precedence
  // written differently, 0.5.0+b, is still refused.
  for (const auto& c : refused) {
    EXPECT_FALSE(updater().verify(release(c.offered, key.sign(kData, c.comment)), kData)) << c.what;
  }
  // A good package under a key the program does not hold.
  const auto sig = key.sign(kData, "version:0.5.0");
  // A valid signature is refused when the updater holds a different key.
  EXPECT_FALSE(updater(test_keys().other.pubkey()).verify(release("0.5.0", sig), kData));
}

TEST_F(VerifyTest, BuildRefusesWhatItCannotUse) {
  auto http = api::HttpClient::create();
  ASSERT_TRUE(http);
  const auto& pub = test_keys().trusted.pubkey();
  // Build refuses, in turn, a key it cannot parse, a plain http URL, a two-part running version
  // and a null client. The compiled-in settings must build.
  EXPECT_FALSE(Updater::build({"https://x/latest.json", "nonsense", "0.4.3", *http}));
  EXPECT_FALSE(Updater::build({"http://x/latest.json", pub, "0.4.3", *http}));
  EXPECT_FALSE(Updater::build({"https://x/latest.json", pub, "0.4", *http}));
  EXPECT_FALSE(Updater::build({"https://x/latest.json", pub, "0.4.3", nullptr}));
  EXPECT_TRUE(Updater::build(compiled_updater_settings(*http)));
}

}  // namespace
}  // namespace vigil::app::update
