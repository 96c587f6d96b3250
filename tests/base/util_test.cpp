#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/sha256.hpp"
#include "base/time.hpp"
#include "base/utf8.hpp"
#include "base/whitespace.hpp"

namespace vigil {
namespace {

TEST(TimeTexts, FormatsEveryKeyShape) {
  const auto t = *parse_rfc3339("2026-03-04T10:59:59.999Z");
  EXPECT_EQ(format_ms_utc(t), "2026-03-04T10:59:59.999Z");
  EXPECT_EQ(format_sec_utc(t), "2026-03-04T10:59:59Z");
  EXPECT_EQ(hour_key(t), "2026-03-04T10:00:00Z");
  EXPECT_EQ(quarter_key(t), "2026-03-04T10:45:00Z");
  EXPECT_EQ(quarter_key(*parse_rfc3339("2026-03-04T10:37:12.345Z")), "2026-03-04T10:30:00Z");
}

TEST(TimeTexts, MillisecondsAreTruncatedNotRounded) {
  const auto t = *parse_rfc3339("1999-12-31T23:59:59.9999999Z");
  EXPECT_EQ(format_ms_utc(t), "1999-12-31T23:59:59.999Z");
}

TEST(TimeTexts, ParsesRfc3339Forms) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T00:00:01.5Z", 1500},
      {"1970-01-01t00:00:01z", 1000},
      {"1970-01-01T01:00:00+01:00", 0},
      {"1969-12-31T23:00:00-01:00", 0},
      {"2024-02-29T12:00:00.123456789Z", 1709208000123},
      {"2023-02-29T12:00:00Z", std::nullopt},
      {"2024-01-01T00:00:00", std::nullopt},
      {"2024-01-01T00:00:00Zjunk", std::nullopt},
      {"2024-1-01T00:00:00Z", std::nullopt},
      {"2024-01-01T24:00:00Z", std::nullopt},
      {"2024-01-01T00:00:00.Z", std::nullopt},
      {"", std::nullopt},
      {"9999-12-31T23:59:59Z", std::nullopt},
      {"1600-01-01T00:00:00Z", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto t = parse_rfc3339(c.text);
    ASSERT_EQ(t.has_value(), c.ms.has_value()) << c.text;
    if (t) {
      EXPECT_EQ(to_unix_ms(*t), *c.ms) << c.text;
    }
  }
}

// Whatever the formatters write, the parser reads back. The clock's range is one of UTC instants,
// whatever offset a text is written with; the formatters round down, so the texts of the clock's
// first instants name a moment of its first hour before them, which reads as the first instant.
TEST(TimeTexts, WhatTheFormattersWriteParsesBack) {
  using Format = std::string (*)(SysTime);
  const Format formats[] = {format_ms_utc, format_sec_utc, hour_key, quarter_key};
  const SysTime times[] = {
      SysTime::min(),
      SysTime::max(),
      *parse_rfc3339("1678-01-01T00:30:00+01:00"),
      *parse_rfc3339("2261-12-31T23:30:00-01:00"),
      from_unix_ms(0),
  };
  for (const SysTime t : times) {
    for (const Format format : formats) {
      const std::string text = format(t);
      const auto back = parse_rfc3339(text);
      ASSERT_TRUE(back.has_value()) << text;
      EXPECT_EQ(format(*back), text);
    }
  }
  EXPECT_EQ(format_ms_utc(*parse_rfc3339("1678-01-01T00:30:00+01:00")), "1677-12-31T23:30:00.000Z");
  EXPECT_EQ(format_ms_utc(*parse_rfc3339("1677-12-31T23:30:00.000Z")), "1677-12-31T23:30:00.000Z");
  EXPECT_EQ(format_ms_utc(*parse_rfc3339("2262-01-01T00:00:00Z")), "2262-01-01T00:00:00.000Z");
  EXPECT_EQ(parse_rfc3339("1677-09-21T00:00:00Z"), SysTime::min());
  // Instants the clock cannot hold, in either written form.
  EXPECT_FALSE(parse_rfc3339("1677-09-20T23:59:59.999Z"));
  EXPECT_FALSE(parse_rfc3339("1677-09-21T00:59:59+01:00"));
  EXPECT_FALSE(parse_rfc3339("2262-04-11T23:47:17Z"));
  EXPECT_FALSE(parse_rfc3339("2262-04-11T22:47:16.854775808-01:00"));
  EXPECT_EQ(parse_rfc3339("2262-04-11T22:47:16.854775807-01:00"), SysTime::max());
}

TEST(TimeTexts, NegativeEpochMillisecondsFloorToThePastSecond) {
  EXPECT_EQ(format_ms_utc(from_unix_ms(-1)), "1969-12-31T23:59:59.999Z");
}

TEST(Sha256, MatchesKnownVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abc", 12), "ba7816bf8f01cfea414140de");
  Sha256 h;
  h.update("a");
  h.update("bc");
  const auto d = h.finish();
  EXPECT_EQ(to_hex(d.data(), d.size()), sha256_hex("abc"));
}

TEST(Utf8, InvalidBytesStandAloneAndCutsKeepCharactersWhole) {
  // "é", a stray continuation byte, an overlong '/', then "€".
  const std::string_view text = "\xc3\xa9\x80\xc0\xaf\xe2\x82\xac";
  std::vector<std::pair<std::int32_t, std::size_t>> chars;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = utf8_char_at(text, at);
    chars.emplace_back(c.cp, c.size);
    at += c.size;
  }
  const std::vector<std::pair<std::int32_t, std::size_t>> expected = {
      {0xE9, 2}, {-1, 1}, {-1, 1}, {-1, 1}, {0x20AC, 3}};
  EXPECT_EQ(chars, expected);
  EXPECT_FALSE(is_valid_utf8(text));
  EXPECT_TRUE(is_valid_utf8("caf\xc3\xa9 \xe2\x82\xac"));
  EXPECT_EQ(char_boundary_before("a\xe2\x82\xac", 3), 1u);
  EXPECT_EQ(char_boundary_before("a\xe2\x82\xac", 4), 4u);
  EXPECT_EQ(char_boundary_before("\x80\x80", 1), 0u);
}

TEST(Whitespace, HasSpaceSeesUnicodeSpacesOnly) {
  EXPECT_FALSE(has_space("abc\xc3\xa9\xff"));
  EXPECT_TRUE(
      has_space("a\xc2\xa0"
                "b"));                      // no-break space
  EXPECT_TRUE(has_space("a\xe3\x80\x80"));  // ideographic space
  EXPECT_FALSE(
      has_space("a\xc0\xa0"
                "b"));  // an overlong blank is not a character
  EXPECT_EQ(trim_space("\xe2\x80\xa8 x\xff \t"), "x\xff");
}

// The end is found from trailing ASCII without decoding, or by decoding when the text ends in a
// multi-byte character or a byte that is not UTF-8: both ways give the same trim.
TEST(Whitespace, TrimSpaceEndsOnTheLastVisibleCharacter) {
  const struct {
    std::string_view text;
    std::string_view trimmed;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\xe3\x80\x80 \xc2\xa0", ""},  // Unicode blanks only
      {"  a b  ", "a b"},
      {"x\xe3\x80\x80", "x"},      // ends in an ideographic space
      {"x\xe3\x80\x80 \n", "x"},   // ... then ASCII blanks
      {"\xc3\xa9 ", "\xc3\xa9"},   // a visible multi-byte character
      {"a\xe3\x80", "a\xe3\x80"},  // a cut-off sequence stays
      {"a\xe3 ", "a\xe3"},         // a lone lead byte before a blank
      {"\xc2\xa0\xc2\xa0z\xc2\xa0", "z"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_space(c.text), c.trimmed) << c.text;
}

// Runs of visible characters joined by one blank each, whatever the blanks were; bytes that are
// not UTF-8 are visible. The buffer is reused, so what it held before must not show through.
TEST(Whitespace, FoldSpaceJoinsVisibleRunsWithSingleBlanks) {
  const struct {
    std::string_view text;
    std::string_view folded;
  } cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  int x =\t\t1;  ", "int x = 1;"},
      {"a\xc2\xa0\xe3\x80\x80 b", "a b"},  // no-break and ideographic spaces
      {"a\xc2\x85"
       "b",
       "a b"},  // U+0085 is white space
      {"a\x85"
       "b",
       "a\x85"
       "b"},  // a lone continuation byte is not
      {"a\xc0\xa0"
       "b",
       "a\xc0\xa0"
       "b"},  // nor an overlong blank
      {"\xe2\x80\xa8x\xff  \xc3\xa9\xe3", "x\xff \xc3\xa9\xe3"},
      {"caf\xc3\xa9\tcr\xc3\xa8me\n", "caf\xc3\xa9 cr\xc3\xa8me"},
      {"x", "x"},
      {"return value; // a longer line of ASCII text", "return value; // a longer line of ASCII text"},
  };
  std::string out = "a previous, longer text that the buffer held before every case";
  for (const auto& c : cases) {
    fold_space(c.text, out);
    EXPECT_EQ(out, c.folded) << c.text;
    EXPECT_EQ(fold_space(c.text), c.folded) << c.text;
  }
}

}  // namespace
}  // namespace vigil
