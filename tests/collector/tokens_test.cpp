/*
 * Checks that adding two TokenCounts adds each of the six fields on its own and clamps it at the
 * int64 limits instead of wrapping, through a + b, b + a and +=, and that sat_sub clamps the same
 * way.
 */
#include "collector/tokens.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vigil {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(TokenCounts, AddsFieldByFieldAndStopsAtTheLimits) {
  struct Case {
    const char* name;
    TokenCounts a;
    TokenCounts b;
    TokenCounts sum;
  };
  // In "over the top" the last field shows that a negative addend still counts at the top: kMax +
  // (-1) gives kMax - 1, not kMax.
  const Case cases[] = {
      {"plain sums", {1, 2, 3, 4, 5, 6}, {10, 20, 30, 40, 50, 60}, {11, 22, 33, 44, 55, 66}},
      {"each field on its own", {kMax, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}, {kMax, 1, 0, 0, 0, 0}},
      {"over the top",
       {kMax, kMax - 1, 1, kMax, kMax, kMax},
       {1, 2, kMax, kMax, 0, -1},
       {kMax, kMax, kMax, kMax, kMax, kMax - 1}},
      {"under the bottom", {kMin, -5, 0, 0, 0, 0}, {-1, kMin, 0, 0, 0, 0}, {kMin, kMin, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a + c.b, c.sum) << c.name;
    EXPECT_EQ(c.b + c.a, c.sum) << c.name;
    TokenCounts acc = c.a;
    acc += c.b;
    EXPECT_EQ(acc, c.sum) << c.name;
  }
}

TEST(TokenCounts, SaturatingDifferences) {
  EXPECT_EQ(sat_sub(5, 7), -2);
  EXPECT_EQ(sat_sub(kMin, 1), kMin);
  EXPECT_EQ(sat_sub(kMax, -1), kMax);
  // -1 - kMax is exactly kMin with no overflow, so this pins the lowest value that can be reached
  // without clamping.
  EXPECT_EQ(sat_sub(-1, kMax), kMin);
}

}  // namespace
}  // namespace vigil
