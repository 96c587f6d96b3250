// Reading the service's answers: the strict records and the tolerant content answer.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/api/answers.hpp"

namespace vigil::api {
namespace {

// The smallest user and workspace objects these cases build their answers around.
constexpr const char* kUser = R"({"email":"a@b.c","name":"A"})";
constexpr const char* kWs = R"({"id":"w","name":"W"})";

// `tail` goes just before the closing brace, so it must begin with a comma: me_with(R"(,"x":1)")
// gives {"user":{...},"workspace":{...},"x":1}.
std::string me_with(const std::string& tail) {
  return std::string(R"({"user":)") + kUser + R"(,"workspace":)" + kWs + tail + "}";
}

// Each case names the record to decode it as. Whatever member is wrong, the failure must be the
// same service error with the same sentence.
TEST(DecodeAnswer, ReadsRecordsStrictly) {
  struct Case {
    const char* record;  // "token", "me", "accepted"
    std::string json;
    bool ok;
  };
  // Left without its closing brace, so a case can add ingest_url before closing it.
  const std::string token_head =
      std::string(R"({"token":"t","device_id":"d","user":)") + kUser + R"(,"workspace":)" + kWs;
  // What these cases pin down: ingest_url may be missing or null but, when there, is text. The
  // array form gives the members positionally (five for a token, four for accepted), and one value
  // too few or too many fails. lookback_days must be an integer written without a point or
  // exponent, from 0 to 4294967295 (2^32 - 1), so 90.0 and 1e2 fail. pr_links may reach
  // 18446744073709551615 (2^64 - 1). Unknown members are passed over, and a token holding a
  // control character fails.
  const Case cases[] = {
      {"token", token_head + "}", true},                       // ingest_url missing
      {"token", token_head + R"(,"ingest_url":null})", true},  // ingest_url null
      {"token", token_head + R"(,"ingest_url":"https://i.example"})", true},
      {"token", token_head + R"(,"ingest_url":5})", false},
      {"token", std::string(R"({"token":"t","user":)") + kUser + R"(,"workspace":)" + kWs + "}",
       false},  // no device_id
      {"token",
       std::string(R"({"token":"t","device_id":"d","user":{"email":"a@b.c","name":null},"workspace":)") +
           kWs + "}",
       true},
      {"token", std::string(R"({"token":"t","device_id":"d","user":{"email":null},"workspace":)") + kWs + "}",
       false},
      {"token", std::string(R"({"token":"t","device_id":"d","user":{"email":"e"},"workspace":{"id":"w"}})"),
       false},
      {"token", std::string(R"(["t","d",["e",null],["w","W"],null])"), true},     // array form, nested too
      {"token", std::string(R"(["t","d",["e",null],["w","W"]])"), false},         // one value short
      {"token", std::string(R"(["t","d",["e",null],["w","W"],null,1])"), false},  // one too many
      {"token", "null", false},
      // A token goes into every later request's header line: no line breaks or other controls.
      {"token",
       R"({"token":"t\r\nX-Injected: 1","device_id":"d","user":{"email":"e"},"workspace":)" +
           std::string(kWs) + "}",
       false},
      {"token",
       R"({"token":"t\u0000","device_id":"d","user":{"email":"e"},"workspace":)" + std::string(kWs) + "}",
       false},
      {"token",
       R"({"token":"t\u007f","device_id":"d","user":{"email":"e"},"workspace":)" + std::string(kWs) + "}",
       false},
      {"token",
       R"({"token":"a.b-c_d~e+f/g=","device_id":"d","user":{"email":"e"},"workspace":)" + std::string(kWs) +
           "}",
       true},
      {"token", R"("text")", false},
      {"me", me_with(R"(,"content_capture":{"enabled":true,"x":[1]},"lookback_days":90)"), true},
      {"me", me_with(R"(,"content_capture":null,"lookback_days":90)"), true},
      {"me", me_with(R"(,"lookback_days":90)"), false},  // content_capture must be there
      {"me", me_with(R"(,"content_capture":null,"lookback_days":0)"), true},
      {"me", me_with(R"(,"content_capture":null,"lookback_days":4294967295)"), true},
      {"me", me_with(R"(,"content_capture":null,"lookback_days":4294967296)"), false},
      {"me", me_with(R"(,"content_capture":null,"lookback_days":-1)"), false},
      {"me", me_with(R"(,"content_capture":null,"lookback_days":90.5)"), false},
      {"me", me_with(R"(,"content_capture":null,"lookback_days":90.0)"), false},
      {"me", me_with(R"(,"content_capture":null,"lookback_days":1e2)"), false},
      {"me", me_with(R"(,"content_capture":null,"lookback_days":"90")"), false},
      {"me", me_with(R"(,"content_capture":null,"lookback_days":90,"new_member":{"deep":[1,2]})"), true},
      {"accepted", R"({"sessions":1,"usage_hourly":2,"commits":0,"pr_links":18446744073709551615})", true},
      {"accepted", R"({"sessions":1,"usage_hourly":2,"commits":0,"pr_links":18446744073709551616})", false},
      {"accepted", R"({"sessions":1,"usage_hourly":2,"commits":0})", false},
      {"accepted", R"([1,2,3,4])", true},
      {"accepted", R"({"sessions":-1,"usage_hourly":2,"commits":0,"pr_links":0})", false},
  };
  // The loop dispatches on the record's name. A name that is neither "token" nor "me" is read as
  // Accepted.
  for (const auto& c : cases) {
    const Json answer = Json::parse(c.json);
    const std::string record = c.record;
    std::optional<ApiError> error;
    if (record == "token") {
      if (auto r = decode_answer<TokenResponse>(answer); !r) error = r.error();
    } else if (record == "me") {
      if (auto r = decode_answer<Me>(answer); !r) error = r.error();
    } else {
      if (auto r = decode_answer<Accepted>(answer); !r) error = r.error();
    }
    // The case's text is printed too, so the failing one can be found among the many.
    EXPECT_EQ(!error.has_value(), c.ok) << c.record << " " << c.json;
    if (error) {
      EXPECT_EQ(error->kind, ErrorKind::service) << c.json;
      EXPECT_EQ(error->message, "Harborlume sent an answer this version can't read.") << c.json;
    }
  }
}

// Unknown members ("extra", "plan") are dropped, while what is read is kept as written.
TEST(DecodeAnswer, KeepsWhatItRead) {
  const auto token = decode_answer<TokenResponse>(Json::parse(
      R"({"extra":1,"token":"t","device_id":"d","user":{"email":"e","name":null},"workspace":{"id":"w","name":"W","plan":"x"},"ingest_url":"https://i"})"));
  ASSERT_TRUE(token.has_value());
  // A null name reads as no name, not an empty one.
  EXPECT_EQ(*token, (TokenResponse{"t", "d", User{"e", std::nullopt}, Workspace{"w", "W"}, "https://i"}));

  const auto me = decode_answer<Me>(
      Json::parse(me_with(R"(,"content_capture":{"z":1,"enabled":true},"lookback_days":30)")));
  ASSERT_TRUE(me.has_value());
  // Compares text, not values, so the members must keep their order: "z" still comes before
  // "enabled".
  EXPECT_EQ(me->content_capture.dump(), R"({"z":1,"enabled":true})") << "the policy is kept whole, in order";
  EXPECT_EQ(me->lookback_days, 30u);
  EXPECT_EQ(me->user, (User{"a@b.c", "A"}));

  // Positional: the four values fill the record in the same order as the object form's members.
  const auto accepted = decode_answer<Accepted>(Json::parse("[4,3,2,1]"));
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(*accepted, (Accepted{4, 3, 2, 1}));
}

// The token answer from its text: a device id Vigil can't keep is told apart from an answer it
// can't read, in either form of the answer, wherever the parse stopped: an id that is no text, or a
// text that ends before the id does, is an answer Vigil can't read.
TEST(ReadTokenAnswer, ADeviceIdVigilCantKeepIsToldApartFromAnAnswerItCantRead) {
  const auto object = [](const std::string& token, const std::string& device, const std::string& email) {
    return R"({"token":")" + token + R"(","device_id":")" + device + R"(","user":{"email":")" + email +
           R"("},"workspace":)" + kWs + "}";
  };
  // `told` also picks the error's kind: an id that can't be kept is invalid input, and everything
  // else is a service error.
  const struct {
    const char* what;
    std::string text;
    const char* told;  // "read", or the error's sentence
  } cases[] = {
      {"a device id that is text", object("t", "device-1", "e"), "read"},
      {"half a surrogate pair, escaped, in the id", object("t", R"(device-\udc00)", "e"),
       kUnkeepableDeviceIdText},
      {"a pair's first half followed by no second", object("t", R"(device-\ud800\u0041)", "e"),
       kUnkeepableDeviceIdText},
      {"a byte that is never UTF-8 in the id", object("t", "device-\xFF", "e"), kUnkeepableDeviceIdText},
      {"an overlong form in the id", object("t", "device-\xE0\x80\xAF", "e"), kUnkeepableDeviceIdText},
      {"a NUL in the id", object("t", R"(device-0\u0000x)", "e"), kUnkeepableDeviceIdText},
      {"an empty id", object("t", "", "e"), kUnkeepableDeviceIdText},
      {"the array form, a byte that is never UTF-8 in the id",
       R"(["t","device-\xFF",["e",null],["w","W"],null])", kUnkeepableDeviceIdText},
      {"the array form, after a first value that is an object", R"([{"t":1},"device-\xFF"])",
       kUnkeepableDeviceIdText},
      {"a byte that is never UTF-8 in the email", object("t", "device-1", "e\xFF"), kUnreadableAnswerText},
      {"a byte that is never UTF-8 in the token", object("t\xFF", "device-1", "e"), kUnreadableAnswerText},
      {"a member named device_id deeper down", R"({"user":{"device_id":"device-\xFF"}})",
       kUnreadableAnswerText},
      {"an id that is no text",
       R"({"token":"t","device_id":7,"user":{"email":"e"},"workspace":)" + std::string(kWs) + "}",
       kUnreadableAnswerText},
      {"an id that is null",
       R"({"token":"t","device_id":null,"user":{"email":"e"},"workspace":)" + std::string(kWs) + "}",
       kUnreadableAnswerText},
      {"an id that is a word JSON doesn't have", R"({"token":"t","device_id":nul,"user":{"email":"e"}})",
       kUnreadableAnswerText},
      {"a text that ends after the id's name", R"({"token":"t","device_id")", kUnreadableAnswerText},
      {"a text that ends after the id's name and colon", R"({"token":"t","device_id": )",
       kUnreadableAnswerText},
      {"a text that ends inside the id", R"({"token":"t","device_id":"dev)", kUnreadableAnswerText},
      {"the array form, a text that ends after the token", R"(["t",)", kUnreadableAnswerText},
      {"the array form, an id that is null", R"(["t",null,["e",null],["w","W"],null])",
       kUnreadableAnswerText},
      {"no JSON at all", "", kUnreadableAnswerText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = read_token_answer(c.text);
    // A success is compared as the word "read", so a single comparison covers both outcomes.
    EXPECT_EQ(read ? "read" : read.error().message, c.told);
    if (!read) {
      // Checked only on failure, because read.error() has nothing to give on success.
      EXPECT_EQ(read.error().kind, std::string_view(c.told) == kUnkeepableDeviceIdText
                                       ? ErrorKind::invalid_input
                                       : ErrorKind::service);
    }
  }
}

// The content answer is read tolerantly. Only "accepted" must be an unsigned integer. A
// not_captured that is negative, fractional or not a number is ignored, not added. retry_item_ids
// keeps only its text members and is ignored when it is no array. A sum past 2^64 - 1 leaves the
// count empty, which is not an error.
TEST(ParseAccepted, ToleratesWhatItCanAndChecksTheSum) {
  struct Case {
    std::string json;
    std::optional<ContentAnswer> want;  // none: "Unexpected answer."
  };
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  // The second member is accepted plus not_captured, for example 3 + 2 = 5.
  const Case cases[] = {
      {R"({"accepted":3})", ContentAnswer{{}, 3}},
      {R"({"accepted":3,"not_captured":2,"retry_item_ids":["a",7,"b"]})", ContentAnswer{{"a", "b"}, 5}},
      {R"({"accepted":3,"not_captured":-2,"retry_item_ids":"a"})", ContentAnswer{{}, 3}},
      {R"({"accepted":3,"not_captured":2.0})", ContentAnswer{{}, 3}},
      {R"({"accepted":18446744073709551615,"not_captured":0})", ContentAnswer{{}, max}},
      {R"({"accepted":18446744073709551615,"not_captured":1})", ContentAnswer{{}, std::nullopt}},
      {R"({"accepted":"3"})", std::nullopt},
      {R"({"accepted":-3})", std::nullopt},
      {R"({"accepted":3.5})", std::nullopt},
      {R"({"not_captured":3})", std::nullopt},
      {"[3]", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    // Every case is valid JSON, so Json::parse itself never throws here.
    const auto got = parse_accepted(Json::parse(c.json));
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.json;
      EXPECT_EQ(*got, *c.want) << c.json;
    } else {
      ASSERT_FALSE(got.has_value()) << c.json;
      EXPECT_EQ(got.error().kind, ErrorKind::service);
      EXPECT_EQ(got.error().message, "Unexpected answer.");
    }
  }
}

TEST(ParseAccepted, AnOverflowingCountMatchesNoNumberOfItemsSent) {
  // The items are accounted for when the retry ids plus the count equal the number sent: 2 + 5 =
  // 7, but 6 does not match.
  EXPECT_TRUE((ContentAnswer{{"a", "b"}, 5}).accounts_for(7));
  EXPECT_FALSE((ContentAnswer{{"a", "b"}, 5}).accounts_for(6));
  // 1 + (2^64 - 1) would wrap round to 0 in 64 bits. The overflow must match nothing, not 0.
  EXPECT_FALSE((ContentAnswer{{"a"}, std::numeric_limits<std::uint64_t>::max()}).accounts_for(0));
  EXPECT_FALSE((ContentAnswer{{}, std::nullopt}).accounts_for(0));
}

}  // namespace
}  // namespace vigil::api
