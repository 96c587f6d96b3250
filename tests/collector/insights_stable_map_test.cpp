#include "collector/insights/input.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vigil {
namespace {

// Keys that differ only in where the pair splits, share a half, or are empty; then enough others
// to make the table grow several times past its reserve. Every entry must keep its address and
// value, be found by an equal key held elsewhere, and come back in the order it was added.
TEST(StableMap, FindsEveryKeyAtAnAddressThatStaysPutInTheOrderAdded) {
  std::vector<std::pair<std::string, std::string>> texts{{"claude_code", "a"}, {"claude_code", "ab"},
                                                         {"claude_cod", "ea"}, {"", "claude_codea"},
                                                         {"claude_codea", ""}, {"", ""},
                                                         {"codex", "a"},       {"codex", "A"}};
  for (int i = 0; i < 5000; ++i) texts.emplace_back(i % 2 == 0 ? "claude_code" : "codex", std::to_string(i));

  StableRefMap<int> map;
  map.reserve(4);
  std::vector<const int*> addresses;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto [it, added] = map.try_emplace(TextPairRef{texts[i].first, texts[i].second});
    ASSERT_TRUE(added) << i;
    EXPECT_EQ(it->second, 0);  // value-initialised
    it->second = static_cast<int>(i);
    addresses.push_back(&it->second);
  }
  ASSERT_EQ(map.size(), texts.size());

  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string first = texts[i].first, second = texts[i].second;  // equal texts, other storage
    const auto it = map.find(TextPairRef{first, second});
    ASSERT_NE(it, map.end()) << i;
    EXPECT_EQ(&it->second, addresses[i]);
    EXPECT_EQ(it->second, static_cast<int>(i));
    const auto [again, added] = map.try_emplace(TextPairRef{first, second});
    EXPECT_FALSE(added);
    EXPECT_EQ(&again->second, addresses[i]);
  }
  std::size_t at = 0;
  for (const auto& [key, value] : map) EXPECT_EQ(value, static_cast<int>(at++));

  EXPECT_EQ(map.find(TextPairRef{"claude_code", "abc"}), map.end());
  EXPECT_EQ(map.find(TextPairRef{"claude_code", ""}), map.end());
  const StableRefMap<int> empty;
  EXPECT_EQ(empty.find(TextPairRef{"", ""}), empty.end());
}

// Owned keys found by borrowed ones; a second insert replaces the value in place; the entries stay
// where they are when the map itself is moved, as the views keep views into them.
TEST(StableMap, OwnedKeysReplaceInPlaceAndStayPutWhenTheMapMoves) {
  SessionMap<std::string> map;
  const auto [first, added] = map.insert_or_assign(SessionKey{"codex", "s1"}, std::string("one"));
  ASSERT_TRUE(added);
  const std::string* value = &first->second;
  const std::string_view id = first->first.session_id;
  const auto [again, added_again] = map.insert_or_assign(SessionKey{"codex", "s1"}, std::string("two"));
  EXPECT_FALSE(added_again);
  EXPECT_EQ(&again->second, value);
  EXPECT_EQ(map.size(), 1u);

  const SessionMap<std::string> moved = std::move(map);
  EXPECT_EQ(&moved.at(TextPairRef{"codex", "s1"}), value);
  EXPECT_EQ(moved.find(TextPairRef{"codex", "s1"})->first.session_id.data(), id.data());
  EXPECT_EQ(*value, "two");
  EXPECT_THROW((void)moved.at(SessionKey{"claude_code", "s1"}), std::out_of_range);
}

}  // namespace
}  // namespace vigil
